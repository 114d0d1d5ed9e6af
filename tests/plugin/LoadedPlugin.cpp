/*
 * Sets up a plug-in object in the constructor, where each step needs the one before it; the first
 * failure leaves its reason in `problem` and ends the set-up. The later calls reach that object by
 * member name through automation, so a test looks at `problem` before making them. ScriptedHost is
 * the other side: an object that answers scripted members and keeps the calls made to it for the
 * test to read.
 */
#include "LoadedPlugin.h"

#include "UiWatch.h"
#include "platform/automation/ComponentCreation.h"
#include "platform/automation/ComponentRegistry.h"
#include "platform/automation/EntryPoints.h"
#include "platform/automation/SharedLibrary.h"

#include <QFile>
#include <QSettings>

#include <array>

using namespace automation;

namespace {

// The identifier of the interface named `name`, as the library registered it.
std::optional<Guid> registeredInterface(const QString& name)
{
    QSettings registry(registry::filePath(), QSettings::IniFormat);
    // The first "Interface." group whose Name matches decides. The prefix has ten characters, so
    // what stands from index 10 on is parsed as the identifier.
    for (const QString& group : registry.childGroups())
        if (group.startsWith(QLatin1String("Interface."))
            && registry.value(group + QStringLiteral("/Name")).toString() == name)
            return Guid::fromString(group.mid(int(qstrlen("Interface."))));
    return std::nullopt;
}

} // namespace

LoadedPlugin::LoadedPlugin()
    : stunnel(folders.programFolder())
{
    const QString copy = folders.programFolder() + QStringLiteral("/libOstrand.so");
    // QFile::copy does not overwrite: a file already at the destination ends the set-up here.
    if (!QFile::copy(QStringLiteral(OSTRAND_LIBRARY), copy)) {
        problem = QStringLiteral("cannot copy %1 to %2").arg(QStringLiteral(OSTRAND_LIBRARY), copy);
        return;
    }
    auto library = SharedLibrary::load(copy);
    if (!library.ok()) {
        problem = library.failure().description;
        return;
    }
    // Registration has to come before createObject, which is given only the class name, and before
    // registeredInterface, which reads the entries it writes.
    auto registerServer = library.value().function<entry::RegisterServerFunction>(entry::registerServerName);
    if (!registerServer.ok() || registerServer.value()() != entry::Success) {
        problem = QStringLiteral("the copy did not register itself");
        return;
    }
    auto created = createObject(QStringLiteral("Ostrand.plugin"));
    if (!created.ok()) {
        problem = created.failure().description;
        return;
    }
    object = created.value();
    const auto interfaceId = registeredInterface(QStringLiteral("_plugin"));
    // `direct` stays null both when no such interface was registered and when the object does not
    // answer for it; the check below reports the two alike.
    if (interfaceId)
        direct = static_cast<_plugin*>(object->queryInterface(*interfaceId));
    if (!direct)
        problem = QStringLiteral("the plugin object offers no method table for _plugin");
}

Status LoadedPlugin::setHost(const Value& host)
{
    std::array<Value, 1> args{host};
    return callByName(object, QStringLiteral("SetHost"), CallKind::Method, args).status();
}

Status LoadedPlugin::startUp(int16_t value)
{
    std::array<Value, 1> args{Value::fromInt16(value)};
    return callByName(object, QStringLiteral("StartUp"), CallKind::Method, args).status();
}

Status LoadedPlugin::open(std::function<void(QWidget*)> whileShown)
{
    // The watch must be in place before StartUp, which returns only after the window has closed.
    ui::whenShown(QStringLiteral("frmStunnelShell"), std::move(whileShown));
    return startUp(0);
}

int LoadedPlugin::listenPort() const
{
    const QStringList arguments = stunnel.lastArguments();
    const qsizetype d = arguments.indexOf(QStringLiteral("-d"));
    // A "-d" that comes last has no value after it and counts as absent.
    if (d < 0 || d + 1 >= arguments.size())
        return 0;
    // Takes what follows the last colon: "localhost:1030" gives 1030, and so does a bare "1030".
    // Text that is no number gives 0.
    return arguments[d + 1].section(QLatin1Char(':'), -1).toInt();
}

ScriptedHost::ScriptedHost()
    : window(std::make_unique<QWidget>())
{
    window->setObjectName(QStringLiteral("frmMain"));
    window->setWindowTitle(QStringLiteral("scripted host"));
    ref = ScriptedObject::make(&object);
    object->window = window.get();
    window->show();
}

ScriptedHost::ScriptedHost(std::optional<Value> isMorvid14, const QString& url)
    : ScriptedHost()
{
    object->answer(QStringLiteral("RegisterPlugin"), Value());
    object->answer(QStringLiteral("txtUrl"), Value::fromText(url));
    // Without a value nothing is scripted for this member, so a test can tell a host that lacks it
    // from one that answers false.
    if (isMorvid14)
        object->answer(QStringLiteral("isMorvid14"), *isMorvid14);
}

QStringList ScriptedHost::memberCalls() const
{
    QStringList names;
    for (const ScriptedObject::Call& call : object->calls)
        names << call.member;
    return names;
}
