#pragma once

#include "Failure.h"
#include "ObjectRef.h"

#include <QString>

namespace automation {

// Creates an instance of the class registered as `className` (matched without regard to case): finds its
// class identifier and library in the registry file, loads the library, asks its class factory for an
// instance. Each way this can go wrong fails with its own code and a description naming the class or file.
Outcome<ObjectRef> createObject(const QString& className);

} // namespace automation
