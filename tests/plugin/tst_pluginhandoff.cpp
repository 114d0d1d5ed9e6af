/*
 * Presses Done in the built plug-in and checks where the tunnel's local address ends up: with the
 * Kestrom component, in a message when that component is missing or refuses, or on the clipboard
 * for a host without isMorvid14. The tests load the plug-in, hand it a scripted host, put a
 * MessageAnswerer in place, and press Done from the callback that open() runs while the window is
 * up. Messages, window state, tunnel starts and clipboard are compared after open() has returned.
 * Two neighbours support this: init() puts a known text on the clipboard, and cleanup() fails a
 * case that leaves a window behind.
 */
#include "LoadedPlugin.h"
#include "PortHolder.h"
#include "UiWatch.h"

#include "platform/automation/ComponentCreation.h"
#include "platform/automation/EntryPoints.h"
#include "platform/automation/SharedLibrary.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace automation;
using ui::ShownMessage;

namespace {

// Known clipboard content, set again before each case. Finding it unchanged afterwards shows that
// the case wrote nothing there.
const QString before = QStringLiteral("clipboard before Done");

// Registers a component library in the present per-user registry through its own entry point.
QString registerComponent(const QString& path)
{
    // An empty return means success. Otherwise the text says which step failed: loading, finding
    // the entry point, or the registration call itself.
    auto library = SharedLibrary::load(path);
    if (!library.ok())
        return library.failure().description;
    auto registerServer = library.value().function<entry::RegisterServerFunction>(entry::registerServerName);
    if (!registerServer.ok())
        return registerServer.failure().description;
    return registerServer.value()() == entry::Success ? QString()
                                                      : QStringLiteral("registration of %1 failed").arg(path);
}

QString localAddress(int port, const QString& path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

// Opens the window through StartUp 0, presses Done once and closes what is still open; tells whether
// the window was still open right after the press.
bool pressDoneOnce(LoadedPlugin& plugin, bool* openAfterDone)
{
    // openAfterDone is written only if the callback runs. Callers therefore preset it to the
    // opposite of what they expect, so a window that never appeared cannot pass.
    return plugin
        .open([openAfterDone](QWidget* form) {
            ui::pressDone(form);
            *openAfterDone = form->isVisible();
            // Visibility has to be read before this, because closing here would hide whether Done
            // itself closed the window.
            ui::closeIfOpen(form);
        })
        .ok();
}

} // namespace

// What Done does with the local address in the plug-in, with real message boxes and the real clipboard.
class tst_PluginHandOff : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after each test slot, so the clipboard starts out
    // the same in all four cases.
    void init();
    void cleanup();

    void kestromComponentReceivesTheLocalAddress();
    void missingComponentKeepsTunnelAndWindow();
    void failingComponentShowsItsOwnDescription();
    void olderHostGetsTheClipboardThenTheInstructions();
};

void tst_PluginHandOff::init()
{
    QGuiApplication::clipboard()->setText(before);
}

void tst_PluginHandOff::cleanup()
{
    // Closing comes before the check, so a window left by a failing case does not reach the next
    // one. The names found become the failure text.
    const QStringList leftOpen = ui::closeLeftOpenWindows();
    QVERIFY2(leftOpen.isEmpty(), qPrintable(QStringLiteral("left open: ") + leftOpen.join(QLatin1Char(' '))));
}

// The successful 1.4 hand-off: the component gets the address, no message appears and the window
// closes by itself.
void tst_PluginHandOff::kestromComponentReceivesTheLocalAddress()
{
#ifndef KESTROM_LIBRARY
    QSKIP("the examples are not built");
#else
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    // Must precede the press, since Done creates Kestrom.clsKestrom through the registry. Without
    // it the outcome is the "Class not registered" message of the next case.
    const QString registered = registerComponent(QStringLiteral(KESTROM_LIBRARY));
    QVERIFY2(registered.isEmpty(), qPrintable(registered));
    // The first argument is the answer to isMorvid14, the second the host's txtUrl. The test types
    // no address, so "/a/b?c=1" can only have come from the host.
    ScriptedHost host(Value::fromBool(true), plugin.target.url(QStringLiteral("/a/b?c=1")));
    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());

    ui::MessageAnswerer answerer;
    bool openAfterDone = true;
    QVERIFY(pressDoneOnce(plugin, &openAfterDone));

    QCOMPARE(answerer.shown, QList<ShownMessage>());
    QVERIFY(!openAfterDone);
    QCOMPARE(plugin.stunnel.starts(), 1);
    const QString address = localAddress(plugin.listenPort(), QStringLiteral("/a/b?c=1"));
    // The listening port has to lie in 1030 to 1230, both ends included. The address is the
    // failure text, so a port outside the range can be read from the output.
    QVERIFY2(plugin.listenPort() >= 1030 && plugin.listenPort() <= 1230, qPrintable(address));

    // One raw-request window, opened by the one call, shows what the component received.
    const QList<QWidget*> requests = ui::shownWindows(QStringLiteral("frmRawRequest"));
    QCOMPARE(requests.size(), 1);
    // Without a Qt parent the request window is not destroyed along with the plug-in's form, so it
    // can still be examined here.
    QCOMPARE(requests[0]->parentWidget(), nullptr);
    QCOMPARE(requests[0]->findChild<QLineEdit*>(QStringLiteral("txtAddress"))->text(), address);
    QCOMPARE(requests[0]->findChild<QPlainTextEdit*>(QStringLiteral("txtRequest"))->toPlainText(),
             QStringLiteral("GET /a/b?c=1 HTTP/1.0\nHost: 127.0.0.1:%1\n\n").arg(plugin.listenPort()));
    // Reads the address back through an object that the test creates itself, after the plug-in's
    // call is over.
    const auto kestrom = createObject(QStringLiteral("Kestrom.clsKestrom"));
    QVERIFY(kestrom.ok());
    QCOMPARE(callByName(kestrom.value(), QStringLiteral("LastAddress"), CallKind::PropertyGet).value(),
             Value::fromText(address));
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
    // Needed because cleanup() would otherwise report this window as left open and fail the case.
    requests[0]->close();
#endif
}

// A failed hand-off must leave the user able to try again, so Done is pressed twice in one showing
// and the state is recorded after each press.
void tst_PluginHandOff::missingComponentKeepsTunnelAndWindow()
{
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    ScriptedHost host(Value::fromBool(true));
    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());

    ui::MessageAnswerer answerer;
    QList<bool> openAfterDone;
    QList<int> starts;
    QList<bool> tunnelListening;
    QVERIFY(plugin
                .open([&](QWidget* form) {
                    // This host was given no URL, so the test fills the box itself.
                    ui::setUrlText(form, plugin.target.url(QStringLiteral("/a")));
                    for (int press = 0; press < 2; ++press) {
                        ui::pressDone(form);
                        openAfterDone << form->isVisible();
                        starts << plugin.stunnel.starts();
                        // Port 0 means no tunnel, and testing it first keeps portIsFree() from
                        // being asked about it. For another port, not being free is the sign that
                        // something listens there.
                        tunnelListening << (plugin.listenPort() != 0 && !portIsFree(plugin.listenPort()));
                    }
                    ui::closeIfOpen(form);
                })
                .ok());

    // The fourth field is the clipboard at the time of the message. It is still `before`, so the
    // 1.4 path did not fall back to the clipboard when the component was missing.
    const ShownMessage failure{QStringLiteral("Class not registered: Kestrom.clsKestrom"), QMessageBox::NoIcon,
                               QString(), before, true};
    QCOMPARE(answerer.shown, (QList<ShownMessage>{failure, failure}));
    QCOMPARE(openAfterDone, (QList<bool>{true, true}));
    QCOMPARE(tunnelListening, (QList<bool>{true, true}));
    QCOMPARE(starts, (QList<int>{1, 1})); // the second press finds the same tunnel listening
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
}

// An error raised by the component reaches the user in the component's own words, and the window
// stays open.
void tst_PluginHandOff::failingComponentShowsItsOwnDescription()
{
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    const QString registered = registerComponent(QStringLiteral(BUSY_KESTROM_LIBRARY));
    QVERIFY2(registered.isEmpty(), qPrintable(registered));
    // The integer -1 counts as a true answer to isMorvid14, so this host also takes the 1.4 path.
    ScriptedHost host(Value::fromInt16(-1));
    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());

    ui::MessageAnswerer answerer;
    bool openAfterDone = false;
    QVERIFY(plugin
                .open([&](QWidget* form) {
                    ui::setUrlText(form, plugin.target.address(QStringLiteral("/busy")));
                    ui::pressDone(form);
                    openAfterDone = form->isVisible();
                    ui::closeIfOpen(form);
                })
                .ok());

    // The description contains the local address, so a match also proves that the component had
    // received it before refusing.
    const QString description = QStringLiteral("Kestrom is busy and cannot take ")
        + localAddress(plugin.listenPort(), QStringLiteral("/busy"));
    QCOMPARE(answerer.shown, (QList<ShownMessage>{{description, QMessageBox::NoIcon, QString(), before, true}}));
    QVERIFY(openAfterDone);
}

void tst_PluginHandOff::olderHostGetsTheClipboardThenTheInstructions()
{
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    // std::nullopt leaves isMorvid14 out of the host. The failed probe counts as "not 1.4" and
    // selects the clipboard path.
    ScriptedHost host(std::nullopt, plugin.target.url(QStringLiteral("/old?x=1")));
    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());

    ui::MessageAnswerer answerer;
    bool openAfterDone = true;
    QVERIFY(pressDoneOnce(plugin, &openAfterDone));

    const QString address = localAddress(plugin.listenPort(), QStringLiteral("/old?x=1"));
    // As the box shows it: the ten lines, their CR LF shown as line breaks.
    const QString instructions = QStringLiteral("Configured Url saved to clipboard\n"
                                                "\n"
                                                "Now goto Plugins -> Kestrom and paste in this configured URL\n"
                                                "\n"
                                                "Note: You are probably going to have to manually transfer the \n"
                                                "      port number over to the port textbox because it looks \n"
                                                "      old 1.36 Kestrom does not seem to bother to parse it\n"
                                                "      over for you..I have just updated the old 1.36 to add this\n"
                                                "      functionality. See the updates page on the website to download\n"
                                                "      the updated exe. ");
    // The fourth field is `address` here, so the clipboard had already been written when the box
    // appeared. Copying after the message would show `before` instead.
    QCOMPARE(
        answerer.shown,
        (QList<ShownMessage>{{instructions, QMessageBox::Information, QStringLiteral("Morvid 1.36"), address, true}}));
    QVERIFY(!openAfterDone); // closed once the message was dismissed
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    QCOMPARE(plugin.stunnel.starts(), 1);
}

// QTEST_MAIN creates the QApplication that widgets and clipboard need. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_PluginHandOff)
#include "tst_pluginhandoff.moc"
