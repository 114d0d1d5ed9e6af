/*
 * Tests the plug-in library from outside, through the entry points it exports and the registry
 * file they write, with no window shown. The library is loaded once for the whole run, while
 * init() gives each case new folders and with them an empty registry. Cases that need the class
 * therefore call registerServer() first, and then find it by name, through its class factory or
 * with createObject(). After each case, cleanup() asks whether the library may be unloaded, which
 * exposes any object still held.
 */
#include "EntryPointCaller.h"
#include "TestFolders.h"

#include "platform/automation/ClassFactory.h"
#include "platform/automation/ComponentCreation.h"
#include "platform/automation/ComponentRegistry.h"
#include "platform/automation/EntryPoints.h"
#include "platform/automation/Object.h"
#include "platform/automation/SharedLibrary.h"

#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <memory>
#include <optional>

using namespace automation;

namespace {

// Absolute, because it is compared as text with the Path entries that registration writes.
const QString libraryPath = QFileInfo(QStringLiteral(OSTRAND_LIBRARY)).absoluteFilePath();

// Returns whole group names, prefix included, for the groups that start with the given word.
// Callers cut the prefix off to get at the identifier. The file is opened anew on each call, so
// the result follows a registration just made.
QStringList groupsHolding(const QString& word)
{
    QSettings file(registry::filePath(), QSettings::IniFormat);
    QStringList found;
    for (const QString& group : file.childGroups())
        if (group.startsWith(word))
            found << group;
    return found;
}

} // namespace

// The built plug-in library seen through its four entry points, without any window.
class tst_PluginLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // New folders per case keep registrations apart; registersAndUnregistersItself() relies on
    // finding no registry file when it starts.
    void init() { folders_ = std::make_unique<TestFolders>(); }
    void cleanup();

    void exportsExactlyTheFourEntryPoints();
    void registersAndUnregistersItself();
    void classFactory_data();
    void classFactory();
    void staysLoadedWhileAPluginObjectLives();
    void membersByNameDispatchIdAndMethodTable();

private:
    // These helpers dereference library_, which initTestCase() fills. If loading fails there, Qt
    // Test does not run the cases, so the optional is set whenever they are called.
    int32_t canUnloadNow() { return EntryPointCaller(*library_).canUnloadNow(); }
    int32_t registerServer() { return EntryPointCaller(*library_).registerServer(); }
    int32_t unregisterServer() { return EntryPointCaller(*library_).unregisterServer(); }
    // Reads the identifier from the registry, so registerServer() has to come first. For an
    // unregistered class the result is a null Guid, not an error.
    Guid pluginClassId() { return registry::classIdOf(QStringLiteral("Ostrand.plugin")).value_or(Guid{}); }

    std::optional<SharedLibrary> library_;
    std::unique_ptr<TestFolders> folders_;
};

void tst_PluginLibrary::initTestCase()
{
    auto library = SharedLibrary::load(libraryPath);
    // failure() is read only if loading failed, because the message can be evaluated even when the
    // check holds.
    QVERIFY2(library.ok(), qPrintable(library.ok() ? QString() : library.failure().description));
    library_ = library.value();
}

void tst_PluginLibrary::cleanup()
{
    // The case's local references are gone by now, so an object still counted below was leaked by
    // the case or by the library.
    folders_.reset();
    QCOMPARE(canUnloadNow(), entry::MayUnload); // every case gives back what it took
}

void tst_PluginLibrary::exportsExactlyTheFourEntryPoints()
{
    // Compares the complete list, so an additional exported symbol fails the test just as a
    // missing one does.
    QCOMPARE(definedDynamicSymbols(QStringLiteral(NM_PROGRAM), libraryPath),
             (QStringList{QStringLiteral("DllCanUnloadNow"), QStringLiteral("DllGetClassObject"),
                          QStringLiteral("DllRegisterServer"), QStringLiteral("DllUnregisterServer")}));
}

// Follows one registration from an absent file through the class, interface and library groups to
// an empty file again.
void tst_PluginLibrary::registersAndUnregistersItself()
{
    QVERIFY(!QFileInfo::exists(registry::filePath()));
    QCOMPARE(registerServer(), entry::Success);

    const Guid classId = pluginClassId();
    QVERIFY(!classId.isNull());
    QSettings file(registry::filePath(), QSettings::IniFormat);
    const QString classGroup = QStringLiteral("Class.") + classId.toBareString();
    QCOMPARE(file.value(classGroup + QStringLiteral("/Name")).toString(), QStringLiteral("Ostrand.plugin"));
    QCOMPARE(file.value(classGroup + QStringLiteral("/Path")).toString(), libraryPath);
    QCOMPARE(file.value(classGroup + QStringLiteral("/Version")).toString(), QStringLiteral("1.0"));
    QCOMPARE(file.value(classGroup + QStringLiteral("/Creatable")).toBool(), true);

    const QStringList interfaces = groupsHolding(QStringLiteral("Interface."));
    // The interface identifier is not spelled out in the test. It is taken from the one group
    // found, so a second interface has to fail here before index 0 is used.
    QCOMPARE(interfaces.size(), 1);
    // The group name holds the identifier in another notation than the value, so it is parsed and
    // printed again before comparing. "Interface." has 10 characters, and mid(10) leaves the
    // identifier.
    QCOMPARE(file.value(classGroup + QStringLiteral("/DefaultInterface")).toString(),
             Guid::fromString(interfaces[0].mid(int(qstrlen("Interface."))))->toString());
    QCOMPARE(file.value(interfaces[0] + QStringLiteral("/Name")).toString(), QStringLiteral("_plugin"));
    QCOMPARE(file.value(interfaces[0] + QStringLiteral("/Version")).toString(), QStringLiteral("1.0"));
    QCOMPARE(file.value(interfaces[0] + QStringLiteral("/Flags")).toString(),
             QStringLiteral("hidden non-extensible automation-compatible dual"));

    const QStringList libraries = groupsHolding(QStringLiteral("Library."));
    QCOMPARE(libraries.size(), 1);
    QCOMPARE(file.value(libraries[0] + QStringLiteral("/Name")).toString(), QStringLiteral("Ostrand"));
    // The library carries its own version, 3.0, independent of the 1.0 of its class and interface.
    QCOMPARE(file.value(libraries[0] + QStringLiteral("/Version")).toString(), QStringLiteral("3.0"));
    QCOMPARE(file.value(libraries[0] + QStringLiteral("/Locale")).toInt(), 1033);
    QCOMPARE(file.value(libraries[0] + QStringLiteral("/Path")).toString(), libraryPath);
    // Class names are found without regard to case. The object is a temporary and is gone at the
    // end of the statement, before the library unregisters itself.
    QVERIFY(createObject(QStringLiteral("ostrand.PLUGIN")).ok());

    QCOMPARE(unregisterServer(), entry::Success);
    QSettings after(registry::filePath(), QSettings::IniFormat);
    // No group of any kind may remain, so unregistering has to remove the interface and library
    // entries as well as the class.
    QCOMPARE(after.childGroups(), QStringList());
    QVERIFY(!registry::classIdOf(QStringLiteral("Ostrand.plugin")));
    const auto gone = createObject(QStringLiteral("Ostrand.plugin"));
    QVERIFY(!gone.ok());
    QCOMPARE(gone.failure().code, code::ClassNotRegistered);
}

void tst_PluginLibrary::classFactory_data()
{
    QTest::addColumn<bool>("ownClass"); // otherwise an identifier the library does not know
    QTest::addColumn<bool>("asClassFactory"); // otherwise the class's own interface is asked for
    QTest::addColumn<int>("result");
    QTest::newRow("own_class_as_class_factory") << true << true << entry::Success;
    QTest::newRow("unknown_class_is_refused") << false << true << code::ClassNotAvailable;
    QTest::newRow("another_interface_than_the_factory_is_refused") << true << false << code::NoInterface;
}

// Asks the library for a factory the way a component loader does: class identifier, interface
// identifier and a place for the result.
void tst_PluginLibrary::classFactory()
{
    QFETCH(bool, ownClass);
    QFETCH(bool, asClassFactory);
    QFETCH(int, result);
    // Needed even for the refusals, because pluginClassId() reads the registry.
    QCOMPARE(registerServer(), entry::Success);
    const Guid classId = ownClass ? pluginClassId() : Guid::literal("{2D4F6A81-C3E5-4B70-9E12-A4C6E8F01B35}");
    // In the refusal row the class identifier is passed as the interface, which the library
    // answers with NoInterface.
    const Guid interfaceId = asClassFactory ? classFactoryInterfaceId : pluginClassId();

    auto getClassObject = EntryPointCaller(*library_).entry<entry::GetClassObjectFunction>(entry::getClassObjectName);
    void* factory = &factory; // anything but null, to see that a refusal clears it
    QCOMPARE(getClassObject(&classId, &interfaceId, &factory), result);
    if (result != entry::Success) {
        QVERIFY(factory == nullptr);
        return;
    }
    auto* classFactory = static_cast<ClassFactory*>(factory);
    auto instance = classFactory->createInstance();
    // The reference received through the out parameter is given back by hand, before the checks,
    // since a failing QVERIFY leaves the function at once. The instance has to stay usable without
    // its factory.
    classFactory->release();
    QVERIFY(instance.ok());
    QVERIFY(instance.value());
}

// Unloading while an object lives would leave its code unmapped, so the answer has to follow the
// last reference and not the first one dropped.
void tst_PluginLibrary::staysLoadedWhileAPluginObjectLives()
{
    QCOMPARE(registerServer(), entry::Success);
    QCOMPARE(canUnloadNow(), entry::MayUnload);
    auto created = createObject(QStringLiteral("Ostrand.plugin"));
    QVERIFY(created.ok());
    QCOMPARE(canUnloadNow(), entry::NotNow);
    ObjectRef second = created.value();
    // Overwriting the outcome drops its reference and leaves `second` as the sole holder. This is
    // why `created` is not const here.
    created = Outcome<ObjectRef>(ObjectRef());
    QCOMPARE(canUnloadNow(), entry::NotNow); // one reference keeps it
    second = ObjectRef();
    QCOMPARE(canUnloadNow(), entry::MayUnload);
}

// One object is reached in three ways, by name, by number and by interface, and these have to
// agree with each other.
void tst_PluginLibrary::membersByNameDispatchIdAndMethodTable()
{
    QCOMPARE(registerServer(), entry::Success);
    const auto created = createObject(QStringLiteral("Ostrand.plugin"));
    QVERIFY(created.ok());
    const ObjectRef plugin = created.value();

    // The identifiers are fixed numbers in sequence, SetHost first. Callers may keep them, as the
    // invoke() below does with 0x60030001, so reordering the members would break such calls.
    QCOMPARE(plugin->memberId(QStringLiteral("SetHost")).value(), 0x60030000);
    QCOMPARE(plugin->memberId(QStringLiteral("startup")).value(), 0x60030001);
    const auto unknown = plugin->memberId(QStringLiteral("Shutdown"));
    QVERIFY(!unknown.ok());
    QCOMPARE(unknown.failure().code, code::UnknownName);
    QCOMPARE(unknown.failure().description, QStringLiteral("Object doesn't support this property or method: Shutdown"));

    // By dispatch identifier: StartUp with a value other than 0 returns at once.
    std::vector<Value> one{Value::fromInt16(1)};
    QVERIFY(plugin->invoke(0x60030001, CallKind::Method, one).ok());

    const QStringList interfaces = groupsHolding(QStringLiteral("Interface."));
    QCOMPARE(interfaces.size(), 1);
    const Guid pluginInterface = *Guid::fromString(interfaces[0].mid(int(qstrlen("Interface."))));
    QVERIFY(plugin->queryInterface(pluginInterface) != nullptr);
    // The object and its factory are separate: an interface that the object lacks gives a null
    // pointer.
    QVERIFY(plugin->queryInterface(classFactoryInterfaceId) == nullptr);
}

// Runs on a QCoreApplication without a display, which is enough because StartUp is called here
// with 1 and shows no window.
QTEST_GUILESS_MAIN(tst_PluginLibrary)
#include "tst_pluginlibrary.moc"
