/*
 * Checks what SetHost and StartUp do with the host, the version answer and their arguments, called
 * by name and through the method table. SetHost reports no version, so tests infer it from the
 * message that follows a press of Done: "Class not registered" after a true answer, the clipboard
 * instructions otherwise. addProbe() scripts the host's answer, and pressDoneOnce() records one
 * showing of the window, which handOffMessage() reduces to its message. SetHost must come before
 * StartUp, because the window takes its owner and its address from the stored host.
 */
#include "LoadedPlugin.h"
#include "UiWatch.h"

#include <QApplication>
#include <QTest>

#include <array>

using namespace automation;
using ui::ShownMessage;

namespace {

// The ways a host can respond to isMorvid14: Missing leaves the member out, Fails makes it report
// an error, and the others return a value. Data rows carry these as int and the test casts them
// back.
enum class Probe { Missing, Fails, Empty, Null, True, False, Zero, NonZeroInt16, NonZeroDouble, NoBooleanText };

const QString notRegistered = QStringLiteral("Class not registered: Kestrom.clsKestrom");

// Turns a Probe into the value the host returns. Empty reaches the default branch and gives an
// empty Value. Missing and Fails would land there too, but addProbe() handles them without calling
// this.
Value answerFor(Probe probe)
{
    switch (probe) {
    case Probe::Null:
        return Value::null();
    case Probe::True:
        return Value::fromBool(true);
    case Probe::False:
        return Value::fromBool(false);
    case Probe::Zero:
        return Value::fromInt32(0);
    case Probe::NonZeroInt16:
        return Value::fromInt16(5);
    case Probe::NonZeroDouble:
        return Value::fromDouble(-0.5);
    case Probe::NoBooleanText:
        return Value::fromText(QStringLiteral("perhaps"));
    default:
        return Value();
    }
}

// Scripts isMorvid14 on a host built without it. For Missing nothing is added, so the plug-in's
// lookup of the name fails, which is a different case from a member that exists and reports an
// error.
void addProbe(ScriptedHost& host, Probe probe)
{
    const QString name = QStringLiteral("isMorvid14");
    if (probe == Probe::Fails)
        host.object->fail(name, {code::Exception, QStringLiteral("version unknown")});
    else if (probe != Probe::Missing)
        host.object->answer(name, answerFor(probe));
}

// Presses Done on an address and answers the one message that follows. No Kestrom component is registered,
// so the message tells which hand-off ran: "Class not registered" on the 1.4 path, the instructions otherwise.
// One showing of the window through StartUp 0: what it was owned by and filled with, and the
// messages that a press of Done showed. `url`, when given, replaces the box's text before the press.
struct DonePress
{
    // Stays false when StartUp failed. The other fields may then hold just their defaults, so
    // check this one first.
    bool opened = false;
    // Taken while the window was up, to be compared with the host's own window.
    QWidget* owner = nullptr;
    QString filled;
    QList<ui::ShownMessage> messages;
};

// With no URL given, the press uses whatever the host put in the box, so one call can test both
// the filling and the hand-off.
DonePress pressDoneOnce(LoadedPlugin& plugin, const QString& url = {})
{
    DonePress press;
    // Has to be in place before the press, because it answers the message box that Done raises.
    ui::MessageAnswerer answerer;
    press.opened = plugin
                       .open([&](QWidget* form) {
                           // Owner and text are taken before the replacement below and before
                           // Done, so they show what StartUp itself set up.
                           press.owner = ui::ownerOf(form);
                           press.filled = ui::urlText(form);
                           if (!url.isEmpty())
                               ui::setUrlText(form, url);
                           ui::pressDone(form);
                           ui::closeIfOpen(form); // the 1.4 path keeps it open after its message
                       })
                       .ok();
    // Copied after open() has returned, when the press and its messages are over.
    press.messages = answerer.shown;
    return press;
}

// Returns the single message of a press. If the window did not open or the count differs from one,
// it returns a text such as "<0 messages>", which matches neither hand-off and shows up in the
// failure output.
QString handOffMessage(LoadedPlugin& plugin)
{
    const DonePress press = pressDoneOnce(plugin, plugin.target.url(QStringLiteral("/x")));
    if (!press.opened || press.messages.size() != 1)
        return QStringLiteral("<%1 messages>").arg(press.messages.size());
    return press.messages.first().text;
}

// The opening words are enough to tell the two paths apart; the exact wording is compared in the
// hand-off tests.
bool isInstructions(const QString& text)
{
    return text.startsWith(QLatin1String("Configured Url saved to clipboard"));
}

} // namespace

// SetHost and StartUp as hosts call them, on a fresh copy of the built library per case.
class tst_PluginHost : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    // Qt Test calls the _data slot first to build the table, then runs the test of the same name
    // once per row, with init and cleanup around each run.
    void setHostRegistersThenAsksForTheVersion_data();
    void setHostRegistersThenAsksForTheVersion();
    void versionStaysTrueOnceAHostAnsweredTrue();
    void failedRegistrationIsReturnedAndSkipsTheProbe_data();
    void failedRegistrationIsReturnedAndSkipsTheProbe();
    void setHostWithoutAnObjectFails_data();
    void setHostWithoutAnObjectFails();
    void startUpWithOtherValuesShowsNothing_data();
    void startUpWithOtherValuesShowsNothing();
    void eachStartUpShowsTheWindowOverTheHostAndLoadsAgain();
    void argumentsAreOnlyRead();
};

void tst_PluginHost::cleanup()
{
    const QStringList leftOpen = ui::closeLeftOpenWindows();
    QVERIFY2(leftOpen.isEmpty(), qPrintable(QStringLiteral("left open: ") + leftOpen.join(QLatin1Char(' '))));
}

// A true answer and non-zero numbers select the 1.4 path. The remaining rows, errors and a missing
// member among them, count as false.
void tst_PluginHost::setHostRegistersThenAsksForTheVersion_data()
{
    QTest::addColumn<int>("probe");
    QTest::addColumn<bool>("hostIs14");
    QTest::newRow("answers_true") << int(Probe::True) << true;
    QTest::newRow("answers_false") << int(Probe::False) << false;
    QTest::newRow("lacks_isMorvid14") << int(Probe::Missing) << false;
    // The error stays inside SetHost, which still succeeds; it just leaves the version at false.
    QTest::newRow("isMorvid14_reports_an_error") << int(Probe::Fails) << false;
    QTest::newRow("empty_reads_as_false") << int(Probe::Empty) << false;
    QTest::newRow("null_reads_as_false") << int(Probe::Null) << false;
    QTest::newRow("zero_reads_as_false") << int(Probe::Zero) << false;
    QTest::newRow("non_zero_integer_reads_as_true") << int(Probe::NonZeroInt16) << true;
    // -0.5 guards against converting to an integer first: truncated to 0 it would read as false.
    QTest::newRow("non_zero_double_reads_as_true") << int(Probe::NonZeroDouble) << true;
    // "perhaps" cannot be converted to a boolean. That failure is swallowed like an error from the
    // host, so SetHost succeeds here too.
    QTest::newRow("text_that_is_no_boolean_is_absorbed") << int(Probe::NoBooleanText) << false;
}

void tst_PluginHost::setHostRegistersThenAsksForTheVersion()
{
    QFETCH(int, probe);
    QFETCH(bool, hostIs14);
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    // Built without isMorvid14, so that addProbe() alone decides how the member behaves.
    ScriptedHost host(std::nullopt);
    addProbe(host, Probe(probe));

    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());
    // The host records calls to members it has. For Missing, the failed lookup leaves no trace and
    // RegisterPlugin stands alone.
    const QStringList expectedCalls = Probe(probe) == Probe::Missing
        ? QStringList{QStringLiteral("RegisterPlugin")}
        : QStringList{QStringLiteral("RegisterPlugin"), QStringLiteral("isMorvid14")};
    QCOMPARE(host.memberCalls(), expectedCalls);
    // QCOMPARE leaves the function on a mismatch, so the list is known to be non-empty and to
    // start with RegisterPlugin here.
    const ScriptedObject::Call& registration = host.object->calls.front();
    QCOMPARE(registration.kind, CallKind::Method);
    QVERIFY(registration.arguments
            == (std::vector<Value>{Value::fromInt16(0), Value::fromText(QStringLiteral("Stunnel Kestrom")),
                                   Value::fromInt16(0)}));
    // isMorvid14 has to be read as a property without arguments. The size check keeps index 1 in
    // range for the Missing row.
    if (expectedCalls.size() == 2) {
        QCOMPARE(host.object->calls[1].kind, CallKind::PropertyGet);
        QVERIFY(host.object->calls[1].arguments.empty());
    }

    // Nothing returns the stored version, so it is read from the path Done takes. No component is
    // registered, which turns the 1.4 path into a recognisable error.
    const QString message = handOffMessage(plugin);
    if (hostIs14)
        QCOMPARE(message, notRegistered);
    else
        QVERIFY2(isInstructions(message), qPrintable(message));
}

// The version is sticky: a later host answering false replaces the stored host but does not take
// back the earlier true.
void tst_PluginHost::versionStaysTrueOnceAHostAnsweredTrue()
{
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    ScriptedHost newer(Value::fromBool(true));
    ScriptedHost older(Value::fromBool(false), plugin.target.url(QStringLiteral("/y")));
    QVERIFY(plugin.setHost(Value::fromObject(newer.ref)).ok());
    QVERIFY(plugin.setHost(Value::fromObject(older.ref)).ok());
    // The second host is still asked, so the stored true does not make SetHost skip the probe.
    QCOMPARE(older.memberCalls(), (QStringList{QStringLiteral("RegisterPlugin"), QStringLiteral("isMorvid14")}));

    // The second host replaced the first: it owns the window and fills it; the 1.4 answer stays.
    const DonePress press = pressDoneOnce(plugin);
    QVERIFY(press.opened);
    QCOMPARE(press.owner, older.window.get());
    QCOMPARE(press.filled, plugin.target.url(QStringLiteral("/y")));
    QCOMPARE(press.messages.size(), 1);
    QCOMPARE(press.messages.first().text, notRegistered);
    // The list has not grown by txtUrl, so the replaced host was not asked for its address when
    // the window opened.
    QCOMPARE(newer.memberCalls(), (QStringList{QStringLiteral("RegisterPlugin"), QStringLiteral("isMorvid14")}));
}

void tst_PluginHost::failedRegistrationIsReturnedAndSkipsTheProbe_data()
{
    QTest::addColumn<bool>("hasRegisterPlugin"); // otherwise RegisterPlugin reports an error of its own
    QTest::addColumn<int>("failureCode");
    QTest::addColumn<QString>("description");
    QTest::newRow("host_lacks_RegisterPlugin")
        << false << code::UnknownName
        << QStringLiteral("Object doesn't support this property or method: RegisterPlugin");
    // 0x800A0009 is too large for a signed int, which makes the literal unsigned. The cast is
    // needed to match the int column and gives the negative code that the plug-in passes on.
    QTest::newRow("RegisterPlugin_reports_an_error")
        << true << int(0x800A0009) << QStringLiteral("The Plugins menu is full");
}

// SetHost must hand the registration failure to its caller unchanged, and must not go on to ask
// for the version.
void tst_PluginHost::failedRegistrationIsReturnedAndSkipsTheProbe()
{
    QFETCH(bool, hasRegisterPlugin);
    QFETCH(int, failureCode);
    QFETCH(QString, description);
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    // Built this way the host has no RegisterPlugin, which is what the first row needs; the second
    // row adds one that fails.
    ScriptedHost host;
    if (hasRegisterPlugin)
        host.object->fail(QStringLiteral("RegisterPlugin"), {failureCode, description});
    // Bait for the probe: had the plug-in asked, the true answer would select the 1.4 path, and
    // the instructions expected below would not appear.
    host.object->answer(QStringLiteral("isMorvid14"), Value::fromBool(true));
    host.object->answer(QStringLiteral("txtUrl"), Value::fromText(plugin.target.url(QStringLiteral("/z?a=1"))));

    const Status status = plugin.setHost(Value::fromObject(host.ref));
    QVERIFY(!status.ok());
    QCOMPARE(status.failure().code, failureCode);
    QCOMPARE(status.failure().description, description);
    QCOMPARE(host.memberCalls(), hasRegisterPlugin ? QStringList{QStringLiteral("RegisterPlugin")} : QStringList());

    // The host is kept nevertheless: it owns the window and fills it. The skipped probe leaves the clipboard path.
    const DonePress press = pressDoneOnce(plugin);
    QVERIFY(press.opened);
    QCOMPARE(press.owner, host.window.get());
    // The box shows a query set apart by two line breaks, so "/z?a=1" is read back as "/z", two
    // breaks, "?a=1". The "/y" of the previous test has no query and comes back as it was.
    QCOMPARE(press.filled, plugin.target.url(QStringLiteral("/z\n\n?a=1")));
    QCOMPARE(press.messages.size(), 1);
    QVERIFY2(isInstructions(press.messages.first().text), qPrintable(press.messages.first().text));
}

void tst_PluginHost::setHostWithoutAnObjectFails_data()
{
    QTest::addColumn<int>("route"); // 0: by name with an empty value, 1: by name with null, 2: method table
    QTest::newRow("by_name_with_an_empty_value") << 0;
    QTest::newRow("by_name_with_null") << 1;
    QTest::newRow("through_the_method_table_with_no_object") << 2;
}

// All three routes must end in the same error, although two pass through the conversion of a Value
// and the third hands over a reference directly.
void tst_PluginHost::setHostWithoutAnObjectFails()
{
    QFETCH(int, route);
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    // A default ObjectRef refers to nothing. SetHost takes a pointer to the reference, so the
    // pointer is valid while the object is absent.
    ObjectRef none;
    const Status status = route == 0 ? plugin.setHost(Value())
        : route == 1                 ? plugin.setHost(Value::null())
                                     : plugin.direct->SetHost(&none);
    QVERIFY(!status.ok());
    QCOMPARE(status.failure().code, code::ObjectNotSet);
    QCOMPARE(status.failure().description, QStringLiteral("Object variable not set"));
}

void tst_PluginHost::startUpWithOtherValuesShowsNothing_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("direct"); // through the method table; otherwise by name
    QTest::newRow("one_by_name") << 1 << false;
    QTest::newRow("minus_one_by_name") << -1 << false;
    QTest::newRow("one_through_the_method_table") << 1 << true;
    QTest::newRow("minus_one_through_the_method_table") << -1 << true;
    // 32767 is the largest int16_t, the type StartUp takes, so the cast in the test keeps the
    // value.
    QTest::newRow("largest_value_through_the_method_table") << 32767 << true;
}

void tst_PluginHost::startUpWithOtherValuesShowsNothing()
{
    QFETCH(int, value);
    QFETCH(bool, direct);
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    ScriptedHost host(Value::fromBool(true));
    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());
    // Drops the calls made by SetHost, so anything recorded from here on would come from StartUp.
    host.object->calls.clear();

    // Counts windows of this name and closes them. If StartUp did show one, the case would fail on
    // the count instead of waiting for someone to close it.
    ui::WindowCloser closer(QStringLiteral("frmStunnelShell"));
    const auto value16 = static_cast<int16_t>(value);
    int16_t argument = value16;
    // Kept in a named array so that a change made through the call can be seen afterwards.
    std::array<Value, 1> byName{Value::fromInt16(value16)};
    const Status status = direct
        ? plugin.direct->StartUp(&argument)
        : callByName(plugin.object, QStringLiteral("StartUp"), CallKind::Method, byName).status();
    QVERIFY(status.ok());
    QVERIFY((direct ? Value::fromInt16(argument) : byName[0]) == Value::fromInt16(value16)); // only read
    // Gives events still queued a chance to run, so a window put off until after StartUp returned
    // would be counted too.
    QCoreApplication::processEvents();
    QCOMPARE(closer.closed, 0);
    QVERIFY(host.window->findChildren<QWidget*>(QStringLiteral("frmStunnelShell")).isEmpty()); // none was made
    QVERIFY(host.object->calls.empty()); // the host is not asked for its URL
    QCOMPARE(plugin.stunnel.starts(), 0);
}

// Nothing may be remembered between showings: the host is read again for each StartUp, and the
// window is modal and owned by the host's window both times.
void tst_PluginHost::eachStartUpShowsTheWindowOverTheHostAndLoadsAgain()
{
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    ScriptedHost host;
    // This host starts without RegisterPlugin, so it needs an answer, here an empty one, for
    // SetHost to succeed.
    host.object->answer(QStringLiteral("RegisterPlugin"), Value());
    int reads = 0;
    // Answers differently on each read, "page1" and then "page2", so a window showing an address
    // kept from the first time would be noticed.
    host.object->handle(QStringLiteral("txtUrl"), [&reads](std::span<Value>) {
        return Outcome<Value>(Value::fromText(QStringLiteral("https://host.example/page%1").arg(++reads)));
    });
    QVERIFY(plugin.setHost(Value::fromObject(host.ref)).ok());

    struct Showing
    {
        // Holds plain values taken during the showing, because the checks run after the window has
        // closed.
        QWidget* owner = nullptr;
        bool modal = false;
        QString filled;
    };
    QList<Showing> showings;
    auto lookAndClose = [&showings](QWidget* form) {
        showings.append(
            {ui::ownerOf(form), form->isModal() || form->windowModality() != Qt::NonModal, ui::urlText(form)});
        // StartUp does not return until the window closes, so without this the test would hang in
        // open().
        form->close();
    };
    QVERIFY(plugin.open(lookAndClose).ok());
    QVERIFY(ui::shownWindows(QStringLiteral("frmStunnelShell")).isEmpty()); // StartUp returned once it closed
    QVERIFY(plugin.open(lookAndClose).ok());

    QCOMPARE(reads, 2);
    QCOMPARE(showings.size(), 2);
    for (const Showing& showing : showings) {
        QCOMPARE(showing.owner, host.window.get());
        QVERIFY(showing.modal);
    }
    QCOMPARE(showings[0].filled, QStringLiteral("https://host.example/page1"));
    QCOMPARE(showings[1].filled, QStringLiteral("https://host.example/page2"));
}

// Both members take their argument by reference, so a host's variable could be overwritten. The
// test compares the arguments after calling through the method table and by name.
void tst_PluginHost::argumentsAreOnlyRead()
{
    LoadedPlugin plugin;
    QVERIFY2(plugin.problem.isEmpty(), qPrintable(plugin.problem));
    ScriptedHost host(Value::fromBool(false));

    // Through the method table, the way a host with the interface's declaration calls it.
    ObjectRef newref = host.ref;
    QVERIFY(plugin.direct->SetHost(&newref).ok());
    QVERIFY(newref == host.ref);
    int16_t zero = 0;
    // Set up before the call, because StartUp blocks while the window is open. It is set up again
    // for the second call below.
    ui::whenShown(QStringLiteral("frmStunnelShell"), [](QWidget* form) { form->close(); });
    QVERIFY(plugin.direct->StartUp(&zero).ok());
    QCOMPARE(zero, int16_t(0));

    // By name, where arguments could be changed through the call.
    std::array<Value, 1> hostArgument{Value::fromObject(host.ref)};
    // The odd casing here and in "STARTUP" is deliberate: members are found by name without regard
    // to case.
    QVERIFY(callByName(plugin.object, QStringLiteral("sethost"), CallKind::Method, hostArgument).ok());
    QVERIFY(hostArgument[0] == Value::fromObject(host.ref));
    std::array<Value, 1> startArgument{Value::fromInt16(0)};
    ui::whenShown(QStringLiteral("frmStunnelShell"), [](QWidget* form) { form->close(); });
    QVERIFY(callByName(plugin.object, QStringLiteral("STARTUP"), CallKind::Method, startArgument).ok());
    QVERIFY(startArgument[0] == Value::fromInt16(0));
    // One read of txtUrl per showing, so two reads prove that neither StartUp returned early
    // without a window.
    QCOMPARE(host.memberCalls().count(QStringLiteral("txtUrl")), 2); // both StartUp calls showed the window
}

// Provides the QApplication that the plug-in's windows and message boxes need.
QTEST_MAIN(tst_PluginHost)
#include "tst_pluginhost.moc"
