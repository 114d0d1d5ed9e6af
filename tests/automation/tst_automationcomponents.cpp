/*
 * Drives the Tally component library through its entry points, and checks the registry that leads
 * from a class name to a library file and on to a new object. The library is loaded once for the
 * whole run, while each case makes its own TestFolders, under which the registry file lies. After
 * each case the library is asked whether it may be unloaded, so a case must let go of every
 * object, factory and hold it took. Two identity tables made up here stand for libraries that are
 * registered without existing.
 */
#include "EntryPointCaller.h"
#include "TestFolders.h"
#include "fixtures/TallyIdentity.h"

#include "platform/automation/ClassFactory.h"
#include "platform/automation/ComponentCreation.h"
#include "platform/automation/ComponentRegistry.h"
#include "platform/automation/EntryPoints.h"
#include "platform/automation/SharedLibrary.h"

#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <memory>
#include <optional>

using namespace automation;

namespace {

// Made absolute because the cases compare it as text with the path found in the registry after the
// library has registered itself.
const QString tallyPath = QFileInfo(QStringLiteral(TALLY_LIBRARY)).absoluteFilePath();

// A class registered by the test itself, pointing at whatever library a case needs.
constexpr ClassEntry brokenClasses[] = {
    {"clsBroken", Guid::literal("{099026D8-7021-46FE-A649-B5D566859A3A}"), {1, 0}, true, nullptr},
};
// registerLibrary takes the path apart from the identity, so this one table can be pointed at a
// missing file, a text file, a library without a factory entry or Tally itself.
constexpr LibraryIdentity broken{
    "Broken", Guid::literal("{EBCB2068-FB75-4FD9-9965-B88BA927E0F5}"), {1, 0}, 1033, {}, brokenClasses};

// Another library that claims Tally's class name, spelt in another case, for a class of its own.
constexpr ClassEntry claimantClasses[] = {
    {"CLSTALLY", Guid::literal("{3C7D51F0-2B8E-4A96-9E1D-7F40A2C6B8E3}"), {1, 0}, true, nullptr},
};
// The name matches Tally's but for case while both ids differ, so a lookup shows by the id it
// returns which library owns the name.
constexpr LibraryIdentity claimant{
    "TALLY", Guid::literal("{D4A1E7B2-6F3C-4E85-B09A-12C3E4F5A6B7}"), {1, 0}, 1033, {}, claimantClasses};

} // namespace

// Qt Test calls the private slots itself: initTestCase once, init and cleanup around each case and
// around each data row, and a slot ending in _data to fill the table of the case it is named
// after.
class tst_AutomationComponents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registrationWritesTheIdentityTable();
    void unregistrationRemovesTheEntries();
    void classNameTakenOverByAnotherClassIsLeftToIt();
    void createByClassName();
    void creationFailures_data();
    void creationFailures();
    void classFactoryEntry_data();
    void classFactoryEntry();
    void canUnloadNowWhileInUse();
    void exportsExactlyTheFourEntryPoints();

private:
    int32_t canUnloadNow() { return EntryPointCaller(*tally_).canUnloadNow(); }
    int32_t registerTally() { return EntryPointCaller(*tally_).registerServer(); }
    int32_t unregisterTally() { return EntryPointCaller(*tally_).unregisterServer(); }

    // Empty until initTestCase has loaded it. If that fails, Qt Test runs none of the cases, so
    // the helpers above may dereference it unchecked.
    std::optional<SharedLibrary> tally_;
    std::unique_ptr<TestFolders> folders_;
};

void tst_AutomationComponents::initTestCase()
{
    auto library = SharedLibrary::load(tallyPath);
    // The message may be evaluated even when the check passes, so failure() is read only if there
    // is one.
    QVERIFY2(library.ok(), qPrintable(library.ok() ? QString() : library.failure().description));
    tally_ = library.value();
}

void tst_AutomationComponents::init()
{
    folders_ = std::make_unique<TestFolders>();
}

void tst_AutomationComponents::cleanup()
{
    // Comes before the check because a failing QCOMPARE returns at once and would skip it.
    folders_.reset();
    // Every case gives back what it took from the library.
    QCOMPARE(canUnloadNow(), entry::MayUnload);
}

// Reads the file with QSettings directly, so the stored layout is checked apart from the
// registry's own lookups, which are tried after it.
void tst_AutomationComponents::registrationWritesTheIdentityTable()
{
    QCOMPARE(registerTally(), entry::Success);

    QCOMPARE(registry::filePath(), folders_->configFolder() + QStringLiteral("/automation/registry.ini"));
    QVERIFY(QFileInfo(registry::filePath()).isFile());
    QSettings file(registry::filePath(), QSettings::IniFormat);
    // Group names carry the id in its bare form, while the values hold it as toString gives it.
    const QString tallyGroup = QStringLiteral("Class.") + tally::tallyClass.id.toBareString();
    const QString sealedGroup = QStringLiteral("Class.") + tally::sealedClass.id.toBareString();
    const QString interfaceGroup = QStringLiteral("Interface.") + tally::interfaces[0].id.toBareString();
    const QString libraryGroup = QStringLiteral("Library.") + tally::identity.id.toBareString();

    QCOMPARE(file.value(QStringLiteral("ClassNames/Tally.clsTally")).toString(), tally::tallyClass.id.toString());
    QVERIFY(!file.contains(QStringLiteral("ClassNames/Tally.clsSealed"))); // not creatable, so not by name
    QCOMPARE(file.value(tallyGroup + QStringLiteral("/Path")).toString(), tallyPath);
    QCOMPARE(file.value(tallyGroup + QStringLiteral("/DefaultInterface")).toString(),
             tally::interfaces[0].id.toString());
    QCOMPARE(file.value(sealedGroup + QStringLiteral("/Creatable")).toBool(), false);
    QCOMPARE(file.value(interfaceGroup + QStringLiteral("/Name")).toString(), QStringLiteral("_clsTally"));
    QCOMPARE(file.value(interfaceGroup + QStringLiteral("/Version")).toString(), QStringLiteral("1.0"));
    QCOMPARE(file.value(interfaceGroup + QStringLiteral("/Flags")).toString(),
             QStringLiteral("hidden non-extensible automation-compatible dual"));
    QCOMPARE(file.value(libraryGroup + QStringLiteral("/Name")).toString(), QStringLiteral("Tally"));
    QCOMPARE(file.value(libraryGroup + QStringLiteral("/Version")).toString(), QStringLiteral("2.1"));
    QCOMPARE(file.value(libraryGroup + QStringLiteral("/Locale")).toInt(), 1033);
    QCOMPARE(file.value(libraryGroup + QStringLiteral("/Path")).toString(), tallyPath);

    // The lookup ignores case: tALLY.CLStally finds the entry written as Tally.clsTally.
    QCOMPARE(registry::classIdOf(QStringLiteral("tALLY.CLStally")), tally::tallyClass.id);
    QCOMPARE(registry::libraryOf(tally::tallyClass.id), tallyPath);

    // Registering again changes nothing: one entry per name.
    QCOMPARE(registerTally(), entry::Success);
    QSettings again(registry::filePath(), QSettings::IniFormat);
    again.beginGroup(QStringLiteral("ClassNames"));
    // The whole key list is compared, so a second entry for the same class would fail here.
    QCOMPARE(again.childKeys(), QStringList{QStringLiteral("Tally.clsTally")});
}

void tst_AutomationComponents::unregistrationRemovesTheEntries()
{
    // Registered beside Tally to show that unregistering takes out one library's entries and not
    // the whole file. Nothing is loaded from this path here.
    QVERIFY(registry::registerLibrary(broken, QStringLiteral("/elsewhere/libBroken.so")).ok());
    QCOMPARE(registerTally(), entry::Success);

    QCOMPARE(unregisterTally(), entry::Success);
    QSettings file(registry::filePath(), QSettings::IniFormat);
    // Looks for the bare ids in every group name, which covers the class, interface and library
    // groups in one pass whatever their prefix.
    for (const QString& group : file.childGroups())
        QVERIFY2(!group.contains(tally::tallyClass.id.toBareString())
                     && !group.contains(tally::identity.id.toBareString())
                     && !group.contains(tally::sealedClass.id.toBareString())
                     && !group.contains(tally::interfaces[0].id.toBareString()),
                 qPrintable(group));
    QVERIFY(!registry::classIdOf(QStringLiteral("Tally.clsTally")));
    QCOMPARE(registry::libraryOf(brokenClasses[0].id), QStringLiteral("/elsewhere/libBroken.so")); // others stay

    // With the name gone, creation ends at the first step, with the same code as for a class that
    // was never registered.
    const auto created = createObject(QStringLiteral("Tally.clsTally"));
    QVERIFY(!created.ok());
    QCOMPARE(created.failure().code, code::ClassNotRegistered);

    QCOMPARE(unregisterTally(), entry::Success); // nothing left to remove is no failure
}

// Names that differ only in case are one name, and the later registration takes it. Unregistering
// Tally must compare the id behind the name before removing it, or it would take away the
// claimant's entry.
void tst_AutomationComponents::classNameTakenOverByAnotherClassIsLeftToIt()
{
    QCOMPARE(registerTally(), entry::Success);
    QVERIFY(registry::registerLibrary(claimant, QStringLiteral("/elsewhere/libClaimant.so")).ok());
    QCOMPARE(registry::classIdOf(QStringLiteral("Tally.clsTally")), claimantClasses[0].id);

    QCOMPARE(unregisterTally(), entry::Success);
    QCOMPARE(registry::classIdOf(QStringLiteral("tally.clstally")), claimantClasses[0].id);
    QSettings file(registry::filePath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("ClassNames"));
    // Only the claimant's spelling is left: its registration replaced Tally's key and did not add
    // a second one beside it.
    QCOMPARE(file.childKeys(), QStringList{QStringLiteral("TALLY.CLSTALLY")});
}

void tst_AutomationComponents::createByClassName()
{
    QCOMPARE(registerTally(), entry::Success);

    const auto created = createObject(QStringLiteral("TALLY.clstally"));
    QVERIFY2(created.ok(), qPrintable(created.ok() ? QString() : created.failure().description));
    // This reference and `created` both keep the object alive until the case returns, which is
    // before cleanup asks whether the library may be unloaded.
    const ObjectRef tally = created.value();
    QCOMPARE(canUnloadNow(), entry::NotNow);

    std::vector<Value> two{Value::fromInt16(2)};
    std::vector<Value> forty{Value::fromInt32(40)};
    // Add keeps a running total and answers it as Int32 even for an Int16 argument: 0 + 2 gives 2,
    // then 2 + 40 gives 42.
    QCOMPARE(callByName(tally, QStringLiteral("add"), CallKind::Method, two).value(), Value::fromInt32(2));
    QCOMPARE(callByName(tally, QStringLiteral("ADD"), CallKind::Method, forty).value(), Value::fromInt32(42));
    QCOMPARE(Value::fromObject(tally).toText().value(), QStringLiteral("42")); // its default member

    std::vector<Value> word{Value::fromText(QStringLiteral("three"))};
    const auto mismatch = callByName(tally, QStringLiteral("Add"), CallKind::Method, word);
    QVERIFY(!mismatch.ok());
    QCOMPARE(mismatch.failure().code, code::TypeMismatch);

    // Each creation is a new object.
    const auto second = createObject(QStringLiteral("Tally.clsTally"));
    QVERIFY(second.ok());
    QVERIFY(!(second.value() == tally));
    // The second object starts at 0 while the first stands at 42, so the total belongs to the
    // object and not to the library.
    QCOMPARE(Value::fromObject(second.value()).toText().value(), QStringLiteral("0"));
}

// The rows follow the steps of a creation, each failing one step later: the name lookup, the file,
// loading it, finding its entry point, and asking that entry for the class.
void tst_AutomationComponents::creationFailures_data()
{
    QTest::addColumn<QString>("registeredPath"); // where Broken.clsBroken is registered; empty for nowhere
    QTest::addColumn<int>("failureCode");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("exact"); // otherwise the description goes on with the loader's reason

    const QString gone = QStringLiteral("/nonexistent/folder/libGone.so");
    const QString text = QStringLiteral(NOT_A_LIBRARY);
    const QString noFactory = QStringLiteral(NO_FACTORY_LIBRARY);

    QTest::newRow("class_not_registered")
        << QString() << code::ClassNotRegistered << QStringLiteral("Class not registered: Broken.clsBroken") << true;
    QTest::newRow("library_file_missing")
        << gone << code::FileNotFound << QStringLiteral("Component library not found: ") + gone << true;
    // The loader words its reason differently from system to system, so only the start of the
    // description is fixed.
    QTest::newRow("file_is_not_a_library")
        << text << code::NotALibrary << QStringLiteral("Cannot load the component library %1: ").arg(text) << false;
    QTest::newRow("library_lacks_the_class_factory_entry")
        << noFactory << code::EntryPointMissing
        << QStringLiteral("The component library %1 has no entry point DllGetClassObject").arg(noFactory) << true;
    // Tally loads and has the entry point, but the registered id is not among its classes, so the
    // refusal comes from the library itself.
    QTest::newRow("library_does_not_serve_the_class")
        << tallyPath << code::ClassNotAvailable
        << QStringLiteral("The component library %1 does not serve the class Broken.clsBroken %2")
               .arg(tallyPath, brokenClasses[0].id.toString())
        << true;
}

void tst_AutomationComponents::creationFailures()
{
    QFETCH(QString, registeredPath);
    QFETCH(int, failureCode);
    QFETCH(QString, description);
    QFETCH(bool, exact);

    // The row without a path leaves the name unregistered.
    if (!registeredPath.isEmpty())
        QVERIFY(registry::registerLibrary(broken, registeredPath).ok());

    const auto created = createObject(QStringLiteral("Broken.clsBroken"));
    QVERIFY(!created.ok());
    QCOMPARE(created.failure().code, failureCode);
    if (exact) {
        QCOMPARE(created.failure().description, description);
    } else {
        QVERIFY2(created.failure().description.startsWith(description), qPrintable(created.failure().description));
        // A longer text than the fixed start shows that a reason was in fact added.
        QVERIFY(created.failure().description.size() > description.size());
    }
}

void tst_AutomationComponents::classFactoryEntry_data()
{
    QTest::addColumn<QString>("classId");
    QTest::addColumn<QString>("interfaceId"); // empty: no interface named
    QTest::addColumn<int>("result");

    const QString tallyId = tally::tallyClass.id.toString();
    QTest::newRow("creatable_class_as_class_factory")
        << tallyId << classFactoryInterfaceId.toString() << entry::Success;
    QTest::newRow("creatable_class_without_interface") << tallyId << QString() << entry::Success;
    QTest::newRow("unknown_class_is_refused")
        << brokenClasses[0].id.toString() << classFactoryInterfaceId.toString() << code::ClassNotAvailable;
    QTest::newRow("class_that_is_not_creatable_is_refused")
        << tally::sealedClass.id.toString() << classFactoryInterfaceId.toString() << code::ClassNotAvailable;
    // The entry hands out the factory and not an object of the class, so the class's own interface
    // is refused here although the class is served.
    QTest::newRow("other_interface_is_refused") << tallyId << tally::interfaces[0].id.toString() << code::NoInterface;
}

void tst_AutomationComponents::classFactoryEntry()
{
    QFETCH(QString, classId);
    QFETCH(QString, interfaceId);
    QFETCH(int, result);

    // Dereferenced unchecked because every row's class id was written by toString.
    const Guid clsid = *Guid::fromString(classId);
    // The empty text yields no id, which is passed on below as a null pointer.
    const std::optional<Guid> iid = Guid::fromString(interfaceId);
    auto getClassObject = EntryPointCaller(*tally_).entry<entry::GetClassObjectFunction>(entry::getClassObjectName);

    void* factory = &factory; // anything but null, to see that a refusal clears it
    QCOMPARE(getClassObject(&clsid, iid ? &*iid : nullptr, &factory), result);
    if (result != entry::Success) {
        QVERIFY(factory == nullptr);
        return;
    }
    QVERIFY(factory != nullptr);
    // The pointer comes back untyped, so this cast is right only as long as the library stores a
    // ClassFactory pointer there.
    auto* classFactory = static_cast<ClassFactory*>(factory);
    auto instance = classFactory->createInstance();
    // Released before the result is checked: a failing QVERIFY returns at once and would leave the
    // factory alive, so cleanup would fail as well.
    classFactory->release();
    QVERIFY(instance.ok());
    QCOMPARE(Value::fromObject(instance.value()).toText().value(), QStringLiteral("0"));
}

// Takes the three things that keep the library in use one after another, a factory, an object and
// a hold, and checks that it may be unloaded only once the last of them is gone.
void tst_AutomationComponents::canUnloadNowWhileInUse()
{
    auto getClassObject = EntryPointCaller(*tally_).entry<entry::GetClassObjectFunction>(entry::getClassObjectName);
    QCOMPARE(canUnloadNow(), entry::MayUnload);

    void* raw = nullptr;
    QCOMPARE(getClassObject(&tally::tallyClass.id, &classFactoryInterfaceId, &raw), entry::Success);
    auto* factory = static_cast<ClassFactory*>(raw);
    QCOMPARE(canUnloadNow(), entry::NotNow); // the factory itself points into the library

    auto instance = factory->createInstance();
    QVERIFY(instance.ok());
    factory->release();
    QCOMPARE(canUnloadNow(), entry::NotNow); // the object does

    ObjectRef copy = instance.value();
    // Drops the reference inside the outcome, leaving `copy` as the only one.
    instance = Outcome<ObjectRef>(ObjectRef());
    QCOMPARE(canUnloadNow(), entry::NotNow); // one reference is enough
    copy = ObjectRef();
    QCOMPARE(canUnloadNow(), entry::MayUnload);

    // A hold outlives the factory that took it; giving back more holds than were taken changes nothing.
    QCOMPARE(getClassObject(&tally::tallyClass.id, nullptr, &raw), entry::Success);
    factory = static_cast<ClassFactory*>(raw);
    // Given back before any was taken, so the count must stay at 0. If it fell to -1, the hold
    // taken next would only bring it back to 0, and the library would report that it may be
    // unloaded.
    factory->lockServer(false);
    factory->lockServer(true);
    factory->release();
    QCOMPARE(canUnloadNow(), entry::NotNow);
    QCOMPARE(getClassObject(&tally::tallyClass.id, nullptr, &raw), entry::Success);
    factory = static_cast<ClassFactory*>(raw);
    // Given back through a different factory from the one that took it: holds are counted for the
    // library as a whole, so the count goes from 1 to 0.
    factory->lockServer(false);
    factory->release();
    QCOMPARE(canUnloadNow(), entry::MayUnload);
}

void tst_AutomationComponents::exportsExactlyTheFourEntryPoints()
{
    // The lists must match in full and in order, so a further exported symbol fails the case just
    // as a lost one does.
    QCOMPARE(definedDynamicSymbols(QStringLiteral(NM_PROGRAM), tallyPath),
             (QStringList{QStringLiteral("DllCanUnloadNow"), QStringLiteral("DllGetClassObject"),
                          QStringLiteral("DllRegisterServer"), QStringLiteral("DllUnregisterServer")}));
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_AutomationComponents)
#include "tst_automationcomponents.moc"
