/*
 * Drives the main window from its first showing to its close and checks what start-up makes of its
 * surroundings: the free ports in 1030-1230, the stunnel file, the address a host offers and the
 * stored settings. A test builds a fixture, arranges files, held ports or a scripted host, and
 * then shows the window, since loading happens at that moment and later changes would come too
 * late. Results are read from the form's controls, from fields such as listenPort and lastError,
 * and from the recorded messages. Closing saves the settings and retires the form, so a further
 * showing starts with new controls.
 */
#include "PortHolder.h"
#include "ScriptedObject.h"
#include "ShellFixture.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <cerrno>
#include <memory>

using automation::Value;

namespace {

const QString crlf = QStringLiteral("\r\n");
const QString noPortReport
    = QStringLiteral("Could not locate free port in range 1030-1230 for stunnel to listen on, exiting");

// The report alone: one line, an empty line and the path. In the box start-up puts another empty
// line before each report, which the tests add themselves.
QString stunnelReport(const QString& path)
{
    return QStringLiteral("Could not locate stunnel looking for it: ") + crlf + crlf + path;
}

// The values reach the disk when the local QSettings is destroyed, so the file is complete on
// return. The tick is passed as text, so that a test can store values such as "yes" too.
void writeSettings(const QString& file, const QString& pemFile, const QString& usePemFile)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Config/PEMFILE"), pemFile);
    settings.setValue(QStringLiteral("Config/UsePEMFILE"), usePemFile);
}

// A file that cannot be opened gives an empty array, which fails a comparison with the expected
// content.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Data as the clipboard or a drag may hold it; none at all for "nothing".
std::unique_ptr<QMimeData> mimeData(const QString& kind)
{
    // Null and data without formats are different cases: "nothing" returns null, while "no_format"
    // matches no branch and returns an object that holds nothing.
    if (kind == QLatin1String("nothing"))
        return nullptr;
    auto data = std::make_unique<QMimeData>();
    if (kind == QLatin1String("image"))
        data->setImageData(QImage(4, 4, QImage::Format_RGB32));
    else if (kind == QLatin1String("text"))
        data->setText(QStringLiteral("/b"));
    return data;
}

// Drags `data` over the box and drops it, the way the toolkit delivers a drop.
void dropOn(QPlainTextEdit* box, const QMimeData& data)
{
    // A scroll area receives drags through its viewport, so the events go there and not to the
    // box. All three are sent whether or not the box accepts the first, and they refer to `data`,
    // which has to outlive the call.
    QWidget* target = box->viewport();
    const QPoint inside(5, 5);
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void readyWindowWithoutHost();
    void searchTakesFirstFreePort_data();
    void searchTakesFirstFreePort();
    void noFreePortStopsStartup();
    void stunnelLookup_data();
    void stunnelLookup();
    void bothReportsInOrder();
    void urlFromHost_data();
    void urlFromHost();
    void addressOfTheCommandLineIsShownAsTyped();
    void settingsRestored_data();
    void settingsRestored();
    void unloadSavesCheckBox();
    void unreadableSettingsStoreStillOpens();
    void brokenSettingsFileIsSetAsideOnUnload();
    void secondShowingLoadsAfresh();
    void keysInUrlBox();
    void pasteOrDropWithoutTextChangesNothing_data();
    void pasteOrDropWithoutTextChangesNothing();
};

// Carries out pending deletions first, so that a form which was closed properly is not taken for
// one left open.
void tst_Startup::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_Startup::readyWindowWithoutHost()
{
    // 1030 on an idle machine; other programs may hold the first ports.
    const int32_t expected = firstFreePort(1030, 1230);
    QVERIFY2(expected != 0, "every port of 1030-1230 is taken on this machine");
    const bool unusedBefore = portIsFree(expected);
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    ShellForm* form = f.window->form();
    QVERIFY(form);
    // A widget has the focus only in an active window, so the focus check further down needs this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(form));

    QCOMPARE(form->windowTitle(), QStringLiteral("Enter the HTTPS URL you would like to Kestrom"));
    QCOMPARE(form->urlText(), QString());
    QVERIFY(form->txtUrl->hasFocus());
    QVERIFY(form->txtUrl->isEnabled());
    QVERIFY(form->cmdDone->isEnabled());
    QCOMPARE(f.window->listenPort, expected);
    QCOMPARE(form->lblFreeport->text(), QStringLiteral("Stunnel will listen on port :%1").arg(expected));
    QCOMPARE(f.window->stunnelPath, f.folders.stunnelPath());
    QVERIFY(form->txtCert->isReadOnly());
    QCOMPARE(form->txtCert->toolTip(), QStringLiteral("Drag and drop the pem file here (location will be saved)"));
    // The search tries ports by way of the system and has to let go of the one it chooses, or
    // stunnel could not listen there. Checked just when the port passed the same test beforehand.
    if (unusedBefore)
        QVERIFY(portIsFree(expected)); // the probe holds nothing
    f.window->close();
}

void tst_Startup::searchTakesFirstFreePort_data()
{
    QTest::addColumn<bool>("onlyOneLeft");
    // 1032 on an idle machine.
    QTest::newRow("first_two_held_takes_the_next_free_one") << false;
    // 1230 on an idle machine: the search goes through the whole range.
    QTest::newRow("only_the_last_free_port_left") << true;
}

// Ports that other programs hold count as taken like ours.
void tst_Startup::searchTakesFirstFreePort()
{
    QFETCH(bool, onlyOneLeft);
    // Holds the ports until the end of the test; they have to be taken before the window is shown.
    PortHolder held;
    int32_t expected = 0;
    if (onlyOneLeft) {
        // Starts at 1031 so that at least port 1030 is left to hold. If 1230 is free, 1030-1229
        // are held and 1230 is expected; if another program has 1230, the last free port below it
        // takes its place.
        expected = lastFreePort(1031, 1230);
        QVERIFY2(expected != 0, "every port of 1031-1230 is taken on this machine");
        QVERIFY(held.holdRange(1030, expected - 1));
    } else {
        QVERIFY(held.holdRange(1030, 1031));
        // Looked up after the first two ports are held, so a 1032 taken by another program moves
        // the expectation on to the next free one.
        expected = firstFreePort(1032, 1230);
        QVERIFY2(expected != 0, "every port of 1032-1230 is taken on this machine");
    }
    // Confirms the arrangement itself before the window is tested against it.
    QCOMPARE(firstFreePort(1030, 1230), expected);

    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    QCOMPARE(f.window->listenPort, expected);
    QCOMPARE(f.window->form()->lblFreeport->text(), QStringLiteral("Stunnel will listen on port :%1").arg(expected));
    QVERIFY(f.window->form()->cmdDone->isEnabled());
    f.window->close();
}

void tst_Startup::noFreePortStopsStartup()
{
    PortHolder held;
    QVERIFY2(held.holdRange(1030, 1230), "a port of 1030-1230 is still free");
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    ShellForm* form = f.window->form();
    // A window that has not found a port before stays at 0; secondShowingLoadsAfresh() covers one
    // that has.
    QCOMPARE(f.window->listenPort, 0);
    QCOMPARE(form->urlText(), crlf + crlf + noPortReport);
    QVERIFY(!form->txtUrl->isEnabled());
    QVERIFY(!form->cmdDone->isEnabled());
    // Help and the certificate box stay usable, as just the address and the button that starts the
    // tunnel depend on a free port.
    QVERIFY(form->cmdHelp->isEnabled());
    QVERIFY(form->chkClientCert->isEnabled());
    QCOMPARE(form->lblFreeport->text(), QStringLiteral("Stunnel will listen on port :"));
    QVERIFY(QTest::qWaitForWindowActive(form));
    // The address box and the start button are disabled, so the focus lands on the help button.
    QVERIFY(form->cmdHelp->hasFocus());
    f.window->close();
}

// What counts is a file at the end of the path: a folder or a link to nowhere does not pass, a
// link to a file does.
void tst_Startup::stunnelLookup_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("found");
    QTest::newRow("missing_is_reported") << "missing" << false;
    QTest::newRow("folder_of_that_name_is_reported") << "folder" << false;
    QTest::newRow("dangling_link_is_reported") << "dangling" << false;
    // The file is found by being there, without permission to run it.
    QTest::newRow("read_only_file_counts") << "readonly" << true;
    QTest::newRow("link_to_a_file_counts") << "link" << true;
}

// "missing" has no branch below, so nothing is created for it. The path itself is known in advance
// from the fixture.
void tst_Startup::stunnelLookup()
{
    QFETCH(QString, kind);
    QFETCH(bool, found);
    ShellFixture f;
    const QString path = f.folders.stunnelPath();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(f.folders.programFolder() + QStringLiteral("/gone"), path));
    } else if (kind == QLatin1String("readonly")) {
        f.folders.writeStandInStunnel();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    } else if (kind == QLatin1String("link")) {
        const QString target = f.folders.writeProgram(QStringLiteral("real-stunnel"), "#!/bin/sh\n");
        QVERIFY(QFile::link(target, path));
    }
    f.window->show();
    ShellForm* form = f.window->form();
    // When stunnel is found the box is empty; otherwise it shows the report, which names the path
    // that was searched, and both the box and the button are disabled.
    QCOMPARE(form->urlText(), found ? QString() : crlf + crlf + stunnelReport(path));
    QCOMPARE(form->cmdDone->isEnabled(), found);
    QCOMPARE(form->txtUrl->isEnabled(), found);
    // The port search runs either way.
    QVERIFY(f.window->listenPort >= 1030);
    QVERIFY(form->lblFreeport->text().endsWith(QString::number(f.window->listenPort)));
    f.window->close();
}

// Both problems are shown together: the missing stunnel does not end start-up before the port
// search, and its report comes first.
void tst_Startup::bothReportsInOrder()
{
    PortHolder held;
    QVERIFY2(held.holdRange(1030, 1230), "a port of 1030-1230 is still free");
    ShellFixture f;
    f.window->show();
    QCOMPARE(f.window->form()->urlText(),
             crlf + crlf + stunnelReport(f.folders.stunnelPath()) + crlf + crlf + noPortReport);
    f.window->close();
}

void tst_Startup::urlFromHost_data()
{
    QTest::addColumn<QString>("hostUrl");
    QTest::addColumn<QString>("shown");
    // Without either character nothing changes, and even the space at the end is kept.
    QTest::newRow("plain_address_is_copied_unchanged") << "https://example.test/a b "
                                                       << "https://example.test/a b ";
    QTest::newRow("query_and_one_ampersand_make_four_lines") << "10.0.0.5/cart?id=7&qty=2"
                                                             << "10.0.0.5/cart\r\n\r\n?id=7\r\n&qty=2";
    QTest::newRow("query_and_two_ampersands_make_five_lines") << "https://h.test/p?a=1&b=2&c=3"
                                                              << "https://h.test/p\r\n\r\n?a=1\r\n&b=2\r\n&c=3";
    // The two rules do not depend on order: "&y" starts a line of its own, then "?z" follows after
    // an empty line.
    QTest::newRow("question_mark_after_ampersand_also_breaks") << "h/x&y?z"
                                                               << "h/x\r\n&y\r\n\r\n?z";
}

void tst_Startup::urlFromHost()
{
    QFETCH(QString, hostUrl);
    QFETCH(QString, shown);
    ShellFixture f(Deliverable::Plugin);
    f.folders.writeStandInStunnel();
    ScriptedObject* host = nullptr;
    // The fixture's link holds the object, and `host` merely points to it for setting answers and
    // counting calls. Do not use `host` once another object has been put into the link.
    f.link.host = ScriptedObject::make(&host);
    host->answer(QStringLiteral("txtUrl"), Value::fromText(hostUrl));
    f.window->show();
    QCOMPARE(f.window->form()->urlText(), shown);
    // The address is read once per showing and as a property, not called as a method.
    QCOMPARE(host->calls.size(), size_t(1));
    QCOMPARE(host->calls[0].kind, automation::CallKind::PropertyGet);
    f.window->close();

    // A host whose URL member fails, or that has none, leaves the box empty.
    ScriptedObject* failing = nullptr;
    f.link.host = ScriptedObject::make(&failing);
    // The error of the host is swallowed: the window opens with an empty box.
    failing->fail(QStringLiteral("txtUrl"), {automation::code::Exception, QStringLiteral("broken")});
    f.window->show();
    QCOMPARE(f.window->form()->urlText(), QString());
    f.window->close();
    f.link.host = ScriptedObject::make();
    f.window->show();
    QCOMPARE(f.window->form()->urlText(), QString());
    f.window->close();
}

void tst_Startup::addressOfTheCommandLineIsShownAsTyped()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    const QString address = QStringLiteral("https://example.test:8443/a?b=1&c=2");
    // Replaces the box's text after loading, without the line breaks that urlFromHost() expects.
    f.window->showAddress(address);
    QCOMPARE(f.window->form()->urlText(), address); // not split at ? and & as a host's address is
    f.window->close();
}

// Just the stored text "1" ticks the box. Other values, a missing entry among them, leave it
// clear.
void tst_Startup::settingsRestored_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("usePemFile");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("nothing_stored_gives_defaults") << false << "" << false;
    QTest::newRow("stored_one_ticks_the_box") << true << "1" << true;
    QTest::newRow("stored_zero_leaves_it_clear") << true << "0" << false;
    QTest::newRow("unexpected_value_reads_as_clear") << true << "yes" << false;
    QTest::newRow("other_number_reads_as_clear") << true << "2" << false;
}

void tst_Startup::settingsRestored()
{
    QFETCH(bool, stored);
    QFETCH(QString, usePemFile);
    QFETCH(bool, ticked);
    ShellFixture f;
    f.folders.writeStandInStunnel();
    // The path leads to a folder that does not exist. It is shown all the same and without a
    // message, so loading does not check the certificate file.
    const QString missingCert = f.folders.configFolder() + QStringLiteral("/gone/client cert.pem");
    if (stored)
        writeSettings(f.folders.settingsFile(), missingCert, usePemFile);
    f.window->show();
    QCOMPARE(f.window->form()->txtCert->text(), stored ? missingCert : QString());
    QCOMPARE(f.window->form()->chkClientCert->isChecked(), ticked);
    QVERIFY(f.messages.shown.isEmpty());
    f.window->close();
}

void tst_Startup::unloadSavesCheckBox()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    f.window->close();
    // Closing writes "0" although the user changed nothing and no file was there before.
    QCOMPARE(QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/UsePEMFILE").toString(),
             QStringLiteral("0"));

    f.window->show();
    f.window->form()->chkClientCert->setChecked(true);
    // The form is closed directly here, while the first round closed through the window object.
    // Both ways have to save.
    f.window->form()->close(); // as the close box does
    QCOMPARE(QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/UsePEMFILE").toString(),
             QStringLiteral("1"));

    // The tick comes back from the file, as the earlier form and its check box have been retired.
    f.window->show();
    QVERIFY(f.window->form()->chkClientCert->isChecked());
    f.window->close();
}

void tst_Startup::unreadableSettingsStoreStillOpens()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    // A folder where the settings file belongs: nothing can be read or written, nothing may be lost.
    QVERIFY(QDir().mkpath(f.folders.settingsFile()));
    // A file inside makes the folder non-empty, so that replacing or removing it would be noticed
    // below as a loss.
    QFile keep(f.folders.settingsFile() + QStringLiteral("/keep"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    f.window->show();
    QVERIFY(f.window->form());
    QCOMPARE(f.window->form()->txtCert->text(), QString());
    QVERIFY(!f.window->form()->chkClientCert->isChecked());
    // Gives the close a changed value to save, which then has to fail.
    f.window->form()->chkClientCert->setChecked(true);
    // The failed save at the close is shown once the form is off the screen and retired, so that a
    // close asked for while the message shows finds nothing left to unload.
    bool formGoneWhileShown = false;
    // Runs while the message is being shown, in the middle of the close. It records whether the
    // form is already gone and then asks for another close, which must not unload or save a second
    // time.
    f.messages.onShow = [&f, &formGoneWhileShown](const platform::Message&) {
        formGoneWhileShown = !f.window->form() && !QApplication::activeWindow();
        f.window->close();
    };
    f.window->close();
    QVERIFY(QFileInfo(f.folders.settingsFile()).isDir());
    QVERIFY(QFile::exists(keep.fileName()));
    const QString failure = QStringLiteral("Could not save the settings to %1: %2")
                                .arg(f.folders.settingsFile(), qt_error_string(EISDIR));
    // Compares the whole list, so the nested close may not have added a second message.
    QCOMPARE(f.messages.shown, (QList<platform::Message>{{failure, platform::MessageIcon::Warning, {}}}));
    QVERIFY(formGoneWhileShown);
}

void tst_Startup::brokenSettingsFileIsSetAsideOnUnload()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    // QSettings reads this in part: the certificate path, then no error and the ticked box a second time.
    const QByteArray broken = "[Config]\nPEMFILE=/home/u/client.pem\n[Other\nUsePEMFILE=1\n";
    QFile file(f.folders.settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(broken);
    file.close();

    f.window->show();
    // The file does contain a certificate path, but a file that is broken in one place is ignored
    // as a whole and the defaults apply.
    QCOMPARE(f.window->form()->txtCert->text(), QString());
    QVERIFY(!f.window->form()->chkClientCert->isChecked());
    f.window->form()->chkClientCert->setChecked(true);
    f.window->close();
    // The old content is kept byte for byte under another name, so the user can still recover the
    // path, and the new settings go to a fresh file.
    QCOMPARE(readBytes(f.folders.settingsFile() + QStringLiteral(".broken")), broken);
    QCOMPARE(QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/UsePEMFILE").toString(),
             QStringLiteral("1"));
    QVERIFY(f.messages.shown.isEmpty());

    // Reads the fresh file back, to show that it can be loaded again after the broken one was put
    // aside.
    f.window->show();
    QVERIFY(f.window->form()->chkClientCert->isChecked());
    f.window->close();
}

void tst_Startup::secondShowingLoadsAfresh()
{
    ShellFixture f(Deliverable::Plugin);
    ScriptedObject* host = nullptr;
    f.link.host = ScriptedObject::make(&host);
    host->answer(QStringLiteral("txtUrl"), Value::fromText(QStringLiteral("a.test")));

    // First showing: stunnel missing, so the start-up stops.
    const int32_t firstPort = firstFreePort(1030, 1230);
    QVERIFY2(firstPort != 0, "every port of 1030-1230 is taken on this machine");
    f.window->show();
    // A guarded pointer, which turns null when the form is deleted. That makes the check after the
    // close possible.
    QPointer<ShellForm> first = f.window->form();
    QVERIFY(!first->cmdDone->isEnabled());
    QCOMPARE(f.window->listenPort, firstPort);
    // The error text belongs to the window object and has to survive, while the tick on the next
    // line belongs to the form and has to be lost.
    f.window->lastError = QStringLiteral("kept from before");
    first->chkSaveCmdLine->setChecked(true);
    f.window->close();
    // The form is deleted later and not during the close, so the deletion is carried out by hand
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());

    // Second showing with stunnel present and that port held: fresh controls, Load ran again.
    f.folders.writeStandInStunnel();
    PortHolder held;
    QVERIFY(held.hold(firstPort));
    const int32_t secondPort = firstFreePort(1030, 1230);
    QVERIFY2(secondPort != 0, "every port of 1030-1230 is taken on this machine");
    f.window->show();
    ShellForm* second = f.window->form();
    QCOMPARE(second->urlText(), QStringLiteral("a.test"));
    QVERIFY(second->cmdDone->isEnabled());
    QVERIFY(second->txtUrl->isEnabled());
    // A tick here would mean that the old controls were used again.
    QVERIFY(!second->chkSaveCmdLine->isChecked());
    QCOMPARE(f.window->listenPort, secondPort);
    QVERIFY(secondPort > firstPort);
    QCOMPARE(second->lblFreeport->text(), QStringLiteral("Stunnel will listen on port :%1").arg(secondPort));
    QCOMPARE(f.window->lastError, QStringLiteral("kept from before"));
    // Two showings and two reads: the host was asked during the first one too, although stunnel
    // was missing.
    QCOMPARE(host->calls.size(), size_t(2));
    f.window->close();

    // With no free port at all, the field keeps the port of the earlier showing.
    const int32_t earlier = f.window->listenPort;
    // The earlier port is let go first, so that the whole range can be held in one call.
    held.releaseAll();
    QVERIFY2(held.holdRange(1030, 1230), "a port of 1030-1230 is still free");
    f.window->show();
    // A failed search leaves the field alone. It stays at 0 in a new window, as in
    // noFreePortStopsStartup(), and keeps its old number here, so it does not tell whether the
    // latest search succeeded.
    QCOMPARE(f.window->listenPort, earlier);
    f.window->close();
}

void tst_Startup::keysInUrlBox()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    ShellForm* form = f.window->form();
    QVERIFY(QTest::qWaitForWindowActive(form));
    form->txtUrl->setFocus();
    QTest::keyClicks(form->txtUrl, QStringLiteral("a"));
    // Return breaks the line and does not press the default button. The break is read back as
    // "\r\n", the form that urlText() gives.
    QTest::keyClick(form->txtUrl, Qt::Key_Return);
    QTest::keyClicks(form->txtUrl, QStringLiteral("b"));
    QCOMPARE(form->urlText(), QStringLiteral("a\r\nb"));
    // Tab moves on to the next control and puts no character into the address.
    QTest::keyClick(form->txtUrl, Qt::Key_Tab);
    QCOMPARE(form->urlText(), QStringLiteral("a\r\nb"));
    QVERIFY(form->cmdDone->hasFocus());
    QTest::keyClick(form->cmdDone, Qt::Key_Tab);
    QVERIFY(form->cmdHelp->hasFocus());
    f.window->close();
}

void tst_Startup::pasteOrDropWithoutTextChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("nothing_on_the_clipboard") << "nothing";
    // What an X11 clipboard that nobody owns reports.
    QTest::newRow("data_without_any_format") << "no_format";
    QTest::newRow("image_without_text") << "image";
}

void tst_Startup::pasteOrDropWithoutTextChangesNothing()
{
    QFETCH(QString, kind);
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    ShellForm* form = f.window->form();
    QVERIFY(QTest::qWaitForWindowActive(form));
    const QString before = QStringLiteral("https://example.test/a");
    form->setUrlText(before);
    // With the cursor at the end, a paste adds to the text, which the last comparison expects.
    form->txtUrl->moveCursor(QTextCursor::End);
    form->txtUrl->setFocus();

    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared first, because the "nothing" row sets no data and would otherwise paste what an
    // earlier row left there.
    clipboard->clear();
    // The clipboard takes ownership of the data, hence the release().
    if (std::unique_ptr<QMimeData> data = mimeData(kind))
        clipboard->setMimeData(data.release());
    QTest::keyClick(form->txtUrl, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form->urlText(), before);

    // A drop always carries a data object, so "nothing" becomes an empty one here. It stays owned
    // by the test, as the events merely refer to it.
    const std::unique_ptr<QMimeData> dropped
        = kind == QLatin1String("nothing") ? std::make_unique<QMimeData>() : mimeData(kind);
    dropOn(form->txtUrl, *dropped);
    QCOMPARE(form->urlText(), before);

    // Text still comes in both ways.
    clipboard->setMimeData(mimeData(QStringLiteral("text")).release());
    QTest::keyClick(form->txtUrl, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form->urlText(), before + QStringLiteral("/b"));
    QVERIFY(form->isVisible());
    f.window->close();
}

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
