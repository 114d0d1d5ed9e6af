#pragma once

#include "platform/ProcessStarter.h"

#include <QList>

// Records detached starts instead of running them; can be told to refuse.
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

    QList<Start> starts;
    QString refuseWith; // non-empty: every start fails with this description
};
