#include "frmStunnelShell.h"

#include "ShellForm.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsStore.h"

#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

void frmStunnelShell::cmdDone_Click()
{
}

void frmStunnelShell::cmdHelp_Click()
{
    const QString helpFile = platform::inFolder(services_.programFolder, platform::helpFileName());
    if (!FileExists(helpFile)) {
        services_.messages.show({QStringLiteral("Could not find ") + helpFile, platform::MessageIcon::Warning, {}},
                                form_.get());
        return;
    }
    // An editor that cannot be started is not reported.
    services_.processes.startDetached(QStringLiteral("xdg-open"), {helpFile});
}

void frmStunnelShell::txtCert_OLEDragDrop(const QMimeData* data)
{
    // Only the first file of the list counts; data without a local file is rejected like a wrong file.
    QString candidate;
    if (data) {
        const QList<QUrl> urls = data->urls();
        if (!urls.isEmpty() && urls.first().isLocalFile())
            candidate = urls.first().toLocalFile();
    }
    const bool found = FileExists(candidate);
    const bool isPem = candidate.right(4).toLower() == QLatin1String(".pem");
    if (!isPem || !found) {
        services_.messages.show(
            {QStringLiteral("Only drop .pem files in here to use as client certs"), platform::MessageIcon::Warning, {}},
            form_.get());
        return;
    }
    services_.settings.save(QStringLiteral("PEMFILE"), candidate);
    form_->txtCert->setText(candidate);
}
