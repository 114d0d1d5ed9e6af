/*
 * Writes executable files into the temporary program folder; a returned path is good only as long
 * as the TestFolders object, because QTemporaryDir deletes its folder when it goes.
 */
#include "TestFolders.h"

#include <QFile>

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
