#include "TestFolders.h"

#include <QFile>

TestFolders::TestFolders()
    : previousConfigHome_(qgetenv("XDG_CONFIG_HOME"))
    , hadConfigHome_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    , previousDataHome_(qgetenv("XDG_DATA_HOME"))
    , hadDataHome_(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
}

TestFolders::~TestFolders()
{
    if (hadConfigHome_)
        qputenv("XDG_CONFIG_HOME", previousConfigHome_);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (hadDataHome_)
        qputenv("XDG_DATA_HOME", previousDataHome_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TestFolders::writeProgram(const QString& name, const QByteArray& content) const
{
    const QString path = program_.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }
    return path;
}

QString TestFolders::writeStandInStunnel() const
{
    return writeProgram(QStringLiteral("stunnel"), "#!/bin/sh\nexit 0\n");
}
