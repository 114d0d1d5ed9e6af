#include "ProcessStarter.h"

#include <QProcess>

namespace platform {

namespace {

class QtProcessStarter final : public ProcessStarter
{
public:
    StartResult startDetached(const QString& program, const QStringList& arguments) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        StartResult result;
        result.started = process.startDetached();
        if (!result.started)
            result.error = process.errorString();
        return result;
    }
};

} // namespace

std::unique_ptr<ProcessStarter> makeProcessStarter()
{
    return std::make_unique<QtProcessStarter>();
}

} // namespace platform
