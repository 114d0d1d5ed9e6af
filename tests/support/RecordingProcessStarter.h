#pragma once

#include "platform/ProcessStarter.h"

#include <QList>
#include <QMetaObject>
#include <QObject>

// Records starts instead of running them; can be told to refuse, or to pass the watched starts on to
// a real starter and record how they ended.
class RecordingProcessStarter final : public platform::ProcessStarter
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
    };

    platform::StartResult startDetached(const QString& program, const QStringList& arguments) override
    {
        starts.append({program, arguments});
        if (refuseWith.isEmpty())
            return {true, {}};
        return {false, refuseWith};
    }

    void startWatched(const QString& program, const QStringList& arguments,
                      std::function<void(const platform::ProgramEnd&)> ended) override
    {
        starts.append({program, arguments});
        auto record = [this, ended](const platform::ProgramEnd& end) {
            ends.append(end);
            ended(end);
        };
        if (forwardTo) {
            forwardTo->startWatched(program, arguments, record);
            return;
        }
        const platform::ProgramEnd end{refuseWith.isEmpty(), refuseWith};
        QMetaObject::invokeMethod(
            &context_, [record, end] { record(end); }, Qt::QueuedConnection);
    }

    QList<Start> starts;
    QList<platform::ProgramEnd> ends; // of the watched starts, in the order they were reported
    QString refuseWith; // non-empty: every start fails with this description
    platform::ProcessStarter* forwardTo = nullptr; // set: watched starts run for real there

private:
    QObject context_;
};
