// Tunnels that verify the server, the server's certificate in the record, and the window's setting for
// it; the check of the target is the stand-in's, answering with the certificate a test gives it.
#include "LaunchFixture.h"
#include "tunnel/StunnelArguments.h"
#include "tunnel/TargetUrl.h"
#include "window/ShellForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <cerrno>

namespace {

tunnel::ServerCertificate serverCertificate(bool verified, const QString& problem)
{
    tunnel::ServerCertificate server;
    server.subject = QStringLiteral("CN=example.test");
    server.issuer = verified ? QStringLiteral("CN=Test Authority") : server.subject;
    server.notBefore = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    server.notAfter = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    server.sha256 = QStringLiteral("AB:CD:EF");
    server.verified = verified;
    server.problem = problem;
    server.pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    return server;
}

// A missing key comes back as a null string, which is how a test tells "never written" from a
// stored "0".
QString verifySetting(const QString& file)
{
    return QSettings(file, QSettings::IniFormat).value(QStringLiteral("Config/VerifyServer")).toString();
}

} // namespace

class tst_VerifiedLaunch : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void doneWithTheServersCertificate_data();
    void doneWithTheServersCertificate();
    void settingIsWrittenOnlyOnceChanged();
    void settingThatCannotBeSavedWarns();
    void certificateRequiredSaysWhatToDo();
};

// Runs after every test function and every data row. Objects released with deleteLater() go only
// when their deferred delete event is handled, so those events are flushed first; otherwise a
// window already on its way out would count as left open.
void tst_VerifiedLaunch::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_VerifiedLaunch::doneWithTheServersCertificate_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("refusal"); // empty: the tunnel starts
    QTest::addColumn<bool>("verdictLater"); // the check returns before the verification is over
    // The reason after the last colon is the row's problem text, so a refusal row must use the
    // same words in both columns.
    const QString selfSigned
        = "Stunnel startup failed:\r\n\r\nthe certificate of example.test:8443 could not be verified: self-signed";
    QTest::newRow("verified_server_gets_a_pinned_tunnel") << true << true << QString() << QString() << false;
    QTest::newRow("unverified_server_is_refused_with_the_reason")
        << true << false << "self-signed" << selfSigned << false;
    // The certificate has a problem here, yet no refusal is expected: with verification off the
    // problem only ends up in the record.
    QTest::newRow("without_verification_the_arguments_stay_as_they_were")
        << false << false << "name mismatch" << QString() << false;
    QTest::newRow("verdict_found_late_still_refuses") << true << false << "self-signed" << selfSigned << true;
    QTest::newRow("verdict_found_late_still_pins") << true << true << QString() << QString() << true;
    QTest::newRow("verdict_found_during_the_start_reaches_the_record")
        << false << true << QString() << QString() << true;
}

void tst_VerifiedLaunch::doneWithTheServersCertificate()
{
    QFETCH(bool, verify);
    QFETCH(bool, verified);
    QFETCH(QString, problem);
    QFETCH(QString, refusal);
    QFETCH(bool, verdictLater);
    LaunchFixture f;
    f.reachability.answerWith(serverCertificate(verified, problem), verdictLater);
    // A marker that a refused launch must leave in place and a successful one replaces with the
    // local address.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    f.window->show();
    ShellForm* form = f.window->form();
    form->actVerifyServer->setChecked(verify);
    form->chkSaveCmdLine->setChecked(true);
    form->setUrlText(QStringLiteral("https://example.test:8443/a"));
    form->cmdDone->click();
    // Read after the click, because the expected pin path and arguments are built from this port.
    const int32_t port = f.port(); // the port the tunnel took, or would have
    const QString pin = f.folders.runtimeFolder() + QStringLiteral("/dravel/%1-server.pem").arg(port);

    if (!refusal.isEmpty()) {
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown.first().text, refusal);
        QCOMPARE(f.starts(), 0);
        QVERIFY(!QFileInfo::exists(pin));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        f.window->close();
        return;
    }
    // The list is expected to be empty, so value(0) is used: it yields a default message where
    // first() would be invalid.
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.value(0).text));
    QCOMPARE(QGuiApplication::clipboard()->text(), localAddress(port, QStringLiteral("/a")));
    QStringList arguments = plainArguments(port, QStringLiteral("example.test:8443"));
    if (verify)
        arguments << QStringLiteral("-v") << QStringLiteral("4") << QStringLiteral("-A") << pin;
    // The first recorded item is left out; the rest must match in order. With verification on, the
    // list ends in -v 4 -A and the pin path.
    QCOMPARE(f.recorded().mid(1), arguments);
    // The saved command line starts the same tunnel, pin and all.
    QCOMPARE(LaunchFixture::read(f.commandFile()),
             (posixShellCommand(f.window->stunnelPath, arguments) + QLatin1Char('\n')).toUtf8());
    if (verify) {
        QCOMPARE(LaunchFixture::read(pin), serverCertificate(true, {}).pem);
        // Qt may report the current user's rights beside the owner's, so those bits are masked
        // out. What remains must be exactly owner read and write; a single group or other bit
        // fails the comparison.
        QCOMPARE(QFileInfo(pin).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else {
        QVERIFY(!QFileInfo::exists(pin));
    }

    // The record tells who answered, without the certificate itself; stopping the tunnel takes the pin along.
    const tunnel::TunnelRecordRead read = f.record->read();
    QCOMPARE(read.running.size(), 1);
    const tunnel::TunnelEntry entry = read.running.first();
    // Everything but the PEM text must survive in the record, including the problem of a server
    // that was not verified.
    tunnel::ServerCertificate kept = serverCertificate(verified, problem);
    kept.pem.clear();
    QCOMPARE(entry.server, std::optional(kept));
    QCOMPARE(entry.pinnedCertificate, verify ? pin : QString());
    // Removing the entry must delete the pin file as well; without verification there was none to
    // begin with.
    QVERIFY(f.record->remove(entry));
    QVERIFY(!QFileInfo::exists(pin));
    f.stopStandIns();
}

// Three showings in a row: untouched leaves no key, the first toggle stores "1", and the second
// stores "0" instead of dropping the key.
void tst_VerifiedLaunch::settingIsWrittenOnlyOnceChanged()
{
    LaunchFixture f;
    f.window->show();
    QVERIFY(!f.window->form()->actVerifyServer->isChecked());
    f.window->close();
    QCOMPARE(verifySetting(f.folders.settingsFile()), QString()); // absent, not "0"

    f.window->show();
    f.window->form()->actVerifyServer->trigger();
    // Checked while the window is still open, so the toggle itself has to save, not the closing.
    QCOMPARE(verifySetting(f.folders.settingsFile()), QStringLiteral("1"));
    f.window->close();
    f.window->show();
    QVERIFY(f.window->form()->actVerifyServer->isChecked());
    f.window->form()->actVerifyServer->trigger();
    f.window->close();
    QCOMPARE(verifySetting(f.folders.settingsFile()), QStringLiteral("0"));
}

void tst_VerifiedLaunch::settingThatCannotBeSavedWarns()
{
    LaunchFixture f;
    // Must come before the toggle, so that the save meets the folder.
    QVERIFY(QDir().mkpath(f.folders.settingsFile())); // a folder where the file belongs takes no save
    f.window->show();
    f.window->form()->actVerifyServer->trigger();
    QVERIFY(f.window->form()->actVerifyServer->isChecked()); // still asked for in this showing
    const QString failure = QStringLiteral("Could not save the settings to %1: %2")
                                .arg(f.folders.settingsFile(), qt_error_string(EISDIR));
    // Comparing the whole list demands exactly one message, with the warning icon. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(f.messages.shown, (QList<platform::Message>{{failure, platform::MessageIcon::Warning, {}}}));
}

void tst_VerifiedLaunch::certificateRequiredSaysWhatToDo()
{
    LaunchFixture f;
    f.reachability.failWith(QStringLiteral("example.test:443 requires a client certificate"),
                            tunnel::Refusal::CertificateRequired);
    f.window->show();
    f.window->form()->setUrlText(QStringLiteral("example.test"));
    f.window->form()->cmdDone->click();
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown.first().text,
             QStringLiteral("Stunnel startup failed:\r\n\r\nexample.test:443 requires a client certificate: tick \"Use "
                            "Specific Client Cert\" and drag and drop the .pem file into the box beside it, or "
                            "double-click the box to choose one"));
    QCOMPARE(f.starts(), 0);
    f.window->close();
}

// Creates the application object the widgets need. The moc output is included after the class
// because Q_OBJECT is used in a source file.
QTEST_MAIN(tst_VerifiedLaunch)
#include "tst_verifiedlaunch.moc"
