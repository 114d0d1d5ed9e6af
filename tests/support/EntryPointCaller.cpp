/*
 * Runs the given nm program on a library and keeps the last space-separated field of each output
 * line; a run that fails, crashes or outlasts thirty seconds gives an empty list.
 */
#include "EntryPointCaller.h"

#include <QProcess>

QStringList definedDynamicSymbols(const QString& nmProgram, const QString& libraryPath)
{
    QProcess nm;
    nm.start(nmProgram, {QStringLiteral("-D"), QStringLiteral("--defined-only"), libraryPath});
    if (!nm.waitForFinished(30000) || nm.exitStatus() != QProcess::NormalExit || nm.exitCode() != 0)
        return {};
    QStringList names;
    for (const QString& line :
         QString::fromLocal8Bit(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        names << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).last();
    names.sort();
    return names;
}
