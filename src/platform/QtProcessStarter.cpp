#include "ProcessStarter.h"

#include <QMetaObject>
#include <QProcess>

namespace platform {

namespace {

void sendToNullDevice(QProcess& process)
{
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

class QtProcessStarter final : public ProcessStarter
{
public:
    ~QtProcessStarter() override
    {
        // Deleting a running QProcess would stop its program; such a process is let go instead, with
        // only the toolkit's own code left connected to it (this code may be a library about to unload).
        for (QProcess* process : watched_.findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
            process->disconnect();
            if (process->state() == QProcess::NotRunning)
                continue;
            process->setParent(nullptr);
            QObject::connect(process, SIGNAL(finished(int, QProcess::ExitStatus)), process, SLOT(deleteLater()));
        }
    }

    StartResult startDetached(const QString& program, const QStringList& arguments) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        sendToNullDevice(process);
        StartResult result;
        result.started = process.startDetached();
        if (!result.started)
            result.error = process.errorString();
        return result;
    }

    void startWatched(const QString& program, const QStringList& arguments,
                      std::function<void(const ProgramEnd&)> ended) override
    {
        auto* process = new QProcess(&watched_);
        process->setProgram(program);
        process->setArguments(arguments);
        sendToNullDevice(*process);
        // Reported through the event loop even when the toolkit learns of a failed start at once.
        auto report = [this, process, ended](ProgramEnd end) {
            process->disconnect();
            process->deleteLater();
            QMetaObject::invokeMethod(
                &watched_, [ended, end] { ended(end); }, Qt::QueuedConnection);
        };
        QObject::connect(process, &QProcess::errorOccurred, &watched_, [process, report](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                report({false, process->errorString()});
        });
        QObject::connect(process, &QProcess::finished, &watched_,
                         [program, report](int exitCode, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit)
                                 report({false, QStringLiteral("%1 was ended by a signal").arg(program)});
                             else if (exitCode != 0)
                                 report({false, QStringLiteral("%1 exited with status %2").arg(program).arg(exitCode)});
                             else
                                 report({true, {}});
                         });
        process->start();
    }

private:
    QObject watched_; // parent of the running watched processes
};

} // namespace

std::unique_ptr<ProcessStarter> makeProcessStarter()
{
    return std::make_unique<QtProcessStarter>();
}

} // namespace platform
