/*
 * Saves one environment variable, changes it, and puts the old state back on destruction, so
 * objects for the same name must go in reverse order of their making.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets or unsets one environment variable until this object goes, then restores it.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : ScopedEnvironment(name)
    {
        qputenv(name_, value);
    }
    explicit ScopedEnvironment(const char* name)
        : name_(name)
        , previous_(qgetenv(name))
        , wasSet_(qEnvironmentVariableIsSet(name))
    {
        qunsetenv(name_);
    }
    ~ScopedEnvironment()
    {
        if (wasSet_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    QByteArray previous_;
    // Keeps a variable that was set but empty apart from an unset one.
    bool wasSet_;
};
