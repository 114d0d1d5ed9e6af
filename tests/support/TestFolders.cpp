#include "TestFolders.h"

#include <QFile>

TestFolders::TestFolders()
    : previousConfigHome_(qgetenv("XDG_CONFIG_HOME"))
    , hadConfigHome_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
}

TestFolders::~TestFolders()
{
    if (hadConfigHome_)
        qputenv("XDG_CONFIG_HOME", previousConfigHome_);
    else
        qunsetenv("XDG_CONFIG_HOME");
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
