#include "ShellFixture.h"
#include "StandInStunnel.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using platform::Message;
using platform::MessageIcon;

namespace {

const QString crlf = QStringLiteral("\r\n");
const QString before = QStringLiteral("clipboard before Done");

Message warning(const QString& text)
{
    return {text, MessageIcon::Warning, {}};
}

// The local address for the port the window chose, which is 1030 only while no other program holds it.
QString localAddress(int32_t port, const QString& path)
{
    // The path goes in last, so a percent sign in it is not taken for a place marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

} // namespace

class tst_Done : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void checkFailsKeepWindowOpen_data();
    void checkFailsKeepWindowOpen();
    void clearBoxIgnoresMissingCertificate();
    void launchFailureShowsLastError();
    void addressGoesToClipboardAndWindowCloses_data();
    void addressGoesToClipboardAndWindowCloses();
    void pluginExplainsPastingAfterClipboardIsSet();
};

// The clipboard is shared by all tests of the process, so an address left by an earlier test would
// otherwise pass for a new one.
void tst_Done::init()
{
    QGuiApplication::clipboard()->setText(before);
}

// Done closes the form from within its own click, and deletion may be put off until events are
// handled. Sending the deferred deletes here keeps such a form from being counted as an open
// window.
void tst_Done::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

// The rows also fix the order of the checks. `message` is the whole expected text, and "<folder>"
// in a row is filled in by the test, since the temporary folder is known only at run time.
void tst_Done::checkFailsKeepWindowOpen_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    const QString missingCert
        = QStringLiteral("Client Cert not found please drag and drop the cert you want to use into the textbox "
                         "below\r\n(or double-click the box, or press Enter on it, to choose one)");
    QTest::newRow("ticked_box_with_empty_certificate") << true << ""
                                                       << "example.test" << missingCert;
    // Both inputs are bad, yet only the certificate is reported: it is checked before the address,
    // and the first failure ends the press.
    QTest::newRow("ticked_box_missing_file_and_empty_url_shows_only_certificate") << true << "/nonexistent/client.pem"
                                                                                  << "" << missingCert;
    // Blanks and line breaks alone count as no address.
    QTest::newRow("empty_address") << false << ""
                                   << "  \r\n "
                                   << "Please entrer a url or close the window";
    // Once the scheme is taken off nothing is left, so this is reported like an empty box and not
    // as a bad host.
    QTest::newRow("only_a_scheme_is_empty") << false << ""
                                            << "https://"
                                            << "Please entrer a url or close the window";
    // The port is what stands between the colon and the slash. Here that is nothing, so the
    // message ends after its blank; in the next row it is "abc".
    QTest::newRow("port_after_colon_is_empty") << false << ""
                                               << "example.test:/x"
                                               << "invalid port: ";
    QTest::newRow("port_that_is_no_number") << false << ""
                                            << "example.test:abc/x"
                                            << "invalid port: abc";
    // An existing file: stunnel would trim the space and read another one.
    QTest::newRow("certificate_path_ending_in_a_space")
        << true << "<folder>/client.pem "
        << "example.test"
        << "The certificate path \"<folder>/client.pem \" begins or ends with white space, which stunnel would "
           "leave out; rename the file or its folder";
}

void tst_Done::checkFailsKeepWindowOpen()
{
    QFETCH(bool, ticked);
    QFETCH(QString, certificate);
    QFETCH(QString, url);
    QFETCH(QString, message);
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    if (certificate.startsWith(QLatin1String("<folder>"))) {
        certificate.replace(QLatin1String("<folder>"), f.folders.dataFolder());
        message.replace(QLatin1String("<folder>"), f.folders.dataFolder());
        // The file is really made, so the refusal can come only from the space in its name and not
        // from a missing file.
        QFile file(certificate);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    f.window->show();
    ShellForm* form = f.window->form();
    form->chkClientCert->setChecked(ticked);
    form->txtCert->setText(certificate);
    form->setUrlText(url);

    form->cmdDone->click();
    QCOMPARE(f.messages.shown, QList<Message>{warning(message)});
    // The same pointer, not just some form: the window must stay open rather than be closed and
    // built anew, so the user's input survives.
    QCOMPARE(f.window->form(), form);
    QVERIFY(form->isVisible());
    QCOMPARE(form->urlText(), url);
    QCOMPARE(stunnel.starts(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);

    // Nothing is kept between presses: the same press fails the same way again.
    form->cmdDone->click();
    QCOMPARE(f.messages.shown.size(), 2);
    f.window->close();
}

// The box is not ticked here, so the missing file must neither block the launch nor reach stunnel
// as a -p argument.
void tst_Done::clearBoxIgnoresMissingCertificate()
{
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    f.window->show();
    f.window->form()->txtCert->setText(QStringLiteral("/nonexistent/client.pem"));
    f.window->form()->setUrlText(QStringLiteral("example.test"));
    f.window->form()->cmdDone->click();
    QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(!stunnel.lastArguments().contains(QStringLiteral("-p")));
    QCOMPARE(QGuiApplication::clipboard()->text(), localAddress(f.window->listenPort, QStringLiteral("/")));
}

void tst_Done::launchFailureShowsLastError()
{
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    stunnel.setMode("fail");
    f.window->show();
    ShellForm* form = f.window->form();
    form->setUrlText(QStringLiteral("example.test"));
    form->cmdDone->click();
    QVERIFY(!f.window->lastError.isEmpty());
    QVERIFY2(f.window->lastError.contains(QStringLiteral("Binding service [stand-in] failed")),
             qPrintable(f.window->lastError));
    QCOMPARE(f.messages.shown,
             QList<Message>{warning(QStringLiteral("Stunnel startup failed:") + crlf + crlf + f.window->lastError)});
    QCOMPARE(f.window->form(), form);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
    f.window->close();
}

// `path` is what the clipboard address must end in, and `target` is the host and port given to
// stunnel after -r.
void tst_Done::addressGoesToClipboardAndWindowCloses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    // Both defaults at once: no port gives 443 and no path gives "/".
    QTest::newRow("bare_host_gets_port_443_and_root_path") << "example.test"
                                                           << "/"
                                                           << "example.test:443";
    QTest::newRow("port_and_path_are_split") << "https://example.test:444/a/b?c=1"
                                             << "/a/b?c=1"
                                             << "example.test:444";
    // Line breaks are removed and nothing is put in their place: "/search", "?q=a" and "&b=2"
    // become "/search?q=a&b=2".
    QTest::newRow("lines_from_the_host_are_joined") << "https://example.test/search\r\n\r\n?q=a\r\n&b=2"
                                                    << "/search?q=a&b=2"
                                                    << "example.test:443";
}

void tst_Done::addressGoesToClipboardAndWindowCloses()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    QFETCH(QString, target);
    ShellFixture f;
    StandInStunnel stunnel(f.folders.programFolder());
    // The spy has to be connected before the press, since `unloaded` is emitted while the click is
    // handled.
    QSignalSpy unloaded(f.window.get(), &frmStunnelShell::unloaded);
    f.window->show();
    QVERIFY(f.window->form()->cmdDone->isEnabled());
    f.window->form()->chkClientCert->setChecked(false);
    f.window->form()->setUrlText(url);
    f.window->form()->cmdDone->click();
    const int32_t port = f.window->listenPort; // the port the tunnel took
    // The first choice is 1030; the range leaves room for 200 higher ports when others are taken.
    QVERIFY(port >= 1030 && port <= 1230);

    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), localAddress(port, path));
    QCOMPARE(stunnel.starts(), 1);
    const QStringList arguments = stunnel.lastArguments();
    QVERIFY(arguments.contains(QStringLiteral("127.0.0.1:%1").arg(port)));
    const qsizetype r = arguments.indexOf(QStringLiteral("-r"));
    // Guards the next line, which would read past the end of the list if -r were missing or came
    // last.
    QVERIFY(r >= 0 && r + 1 < arguments.size());
    QCOMPARE(arguments[r + 1], target);
    QCOMPARE(unloaded.size(), 1);
    QVERIFY(!f.window->form());
    // The cleared box is stored as "0" by Done, so the choice is kept for a later window.
    QCOMPARE(QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/UsePEMFILE").toString(),
             QStringLiteral("0"));
}

// The plug-in's window shows instructions after a success, and they tell the user to paste. The
// address must therefore be on the clipboard before the box appears, and the form closes only
// after it.
void tst_Done::pluginExplainsPastingAfterClipboardIsSet()
{
    ShellFixture f(Deliverable::Plugin);
    StandInStunnel stunnel(f.folders.programFolder());
    QString clipboardWhileShown;
    bool openWhileShown = false;
    // Runs at the moment the box would be on screen, which is the only time this order can be
    // seen; after the click both steps are over. The captured variables outlive the press.
    f.messages.onShow = [&](const Message&) {
        clipboardWhileShown = QGuiApplication::clipboard()->text();
        openWhileShown = f.window->form() != nullptr;
    };
    f.window->show();
    f.window->form()->setUrlText(QStringLiteral("example.test/x"));
    f.window->form()->cmdDone->click();

    const QString text = QStringLiteral("Configured Url saved to clipboard\r\n"
                                        "\r\n"
                                        "Now goto Plugins -> Kestrom and paste in this configured URL\r\n"
                                        "\r\n"
                                        "Note: You are probably going to have to manually transfer the \r\n"
                                        "      port number over to the port textbox because it looks \r\n"
                                        "      old 1.36 Kestrom does not seem to bother to parse it\r\n"
                                        "      over for you..I have just updated the old 1.36 to add this\r\n"
                                        "      functionality. See the updates page on the website to download\r\n"
                                        "      the updated exe. ");
    const Message instructions{text, MessageIcon::Information, QStringLiteral("Morvid 1.36")};
    QCOMPARE(f.messages.shown, QList<Message>{instructions});
    QCOMPARE(clipboardWhileShown, localAddress(f.window->listenPort, QStringLiteral("/x")));
    QVERIFY(openWhileShown);
    // Null by now although it was set inside onShow, which places the closing after the message.
    QVERIFY(!f.window->form());
}

QTEST_MAIN(tst_Done)
#include "tst_done.moc"
