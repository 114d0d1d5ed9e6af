/*
 * Turns a class name into a live object. The registry gives the class identifier and then the
 * library path, the library's entry point gives a class factory, and the factory makes the
 * instance. Each step runs only if the one before succeeded, and its failure is returned to the
 * caller.
 */
#include "ComponentCreation.h"

#include "ClassFactory.h"
#include "ComponentRegistry.h"
#include "EntryPoints.h"
#include "SharedLibrary.h"

namespace automation {

namespace {

Outcome<ClassFactory*> classFactoryOf(const SharedLibrary& library, const Guid& classId, const QString& className)
{
    // On success the caller owns one reference to the factory and must release it.
    auto getClassObject = library.function<entry::GetClassObjectFunction>(entry::getClassObjectName);
    if (!getClassObject.ok())
        return getClassObject.failure();
    // Starts null so that a library which reports success without storing a factory is caught
    // below.
    void* factory = nullptr;
    const int32_t result = getClassObject.value()(&classId, &classFactoryInterfaceId, &factory);
    if (result == code::ClassNotAvailable)
        return Failure{result,
                       QStringLiteral("The component library %1 does not serve the class %2 %3")
                           .arg(library.path(), className, classId.toString())};
    if (result != entry::Success)
        return Failure{result,
                       QStringLiteral("The component library %1 gave no class factory for %2 (code %3)")
                           .arg(library.path(), className, codeText(result))};
    if (!factory)
        return Failure{code::Unexpected,
                       QStringLiteral("The component library %1 gave an empty class factory for %2")
                           .arg(library.path(), className)};
    // A cast from void* adjusts no address, so the library must have stored a pointer to
    // ClassFactory itself.
    return static_cast<ClassFactory*>(factory);
}

} // namespace

Outcome<ObjectRef> createObject(const QString& className)
{
    // Shared by both lookups: a name without an identifier and an identifier without a library
    // path look the same to the caller.
    const Failure notRegistered{code::ClassNotRegistered, QStringLiteral("Class not registered: %1").arg(className)};
    const auto classId = registry::classIdOf(className);
    if (!classId)
        return notRegistered;
    const QString libraryPath = registry::libraryOf(*classId);
    if (libraryPath.isEmpty())
        return notRegistered;

    auto library = SharedLibrary::load(libraryPath);
    if (!library.ok())
        return library.failure();
    auto factory = classFactoryOf(library.value(), *classId, className);
    if (!factory.ok())
        return factory.failure();
    auto instance = factory.value()->createInstance();
    // Released before the result is examined, so that the failure paths give the reference back
    // too.
    factory.value()->release();
    if (instance.ok() && !instance.value())
        return Failure{code::Unexpected, QStringLiteral("The class factory of %1 made no object").arg(className)};
    return instance;
}

} // namespace automation
