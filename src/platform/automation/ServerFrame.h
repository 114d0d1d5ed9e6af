#pragma once

#include "Failure.h"
#include "Guid.h"
#include "Identity.h"
#include "ObjectRef.h"

#include <cstdint>
#include <span>

// The frame of a component library: the work behind its four entry points, served from its identity
// table. A library uses it through add_automation_server() in CMake, which compiles the entry points
// into it and hides everything else, and by defining servedLibrary().
namespace automation {

// One class the library makes: its entry in the identity table and the function that makes an instance.
struct ServedClass
{
    const ClassEntry* entry;
    Outcome<ObjectRef> (*create)();
};

// What a library serves: its identity table and a maker for each class that can be created.
struct ServerDefinition
{
    const LibraryIdentity* identity;
    std::span<const ServedClass> classes;
};

// Defined once in each component library; the entry points serve what it returns.
const ServerDefinition& servedLibrary();

namespace server {

// MayUnload when no object or class factory of the library lives and no hold is taken, NotNow otherwise.
int32_t canUnloadNow();
// Hands out a new class factory for `classId`: ClassNotAvailable for a class that the definition does
// not make, NoInterface when `interfaceId` is given and is not the class factory interface.
int32_t getClassObject(const ServerDefinition& definition, const Guid* classId, const Guid* interfaceId,
                       void** factory);
// Writes the registry entries of the definition's library, naming this library's own file as its path.
int32_t registerServer(const ServerDefinition& definition);
// Removes those registry entries.
int32_t unregisterServer(const ServerDefinition& definition);

} // namespace server

} // namespace automation
