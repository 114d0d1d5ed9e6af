#pragma once

#include "platform/automation/Object.h"

#include <QPointer>

class HostWindow;

// The automation object of the host's main window, as plug-ins see it: RegisterPlugin, isMorvid14, txtUrl
// and the window itself as owner. A plug-in may hold it after the window has gone (until the plug-in
// library goes, after main returns), so it only watches the window and never touches it when it has gone.
class HostObject final : public automation::Object
{
public:
    explicit HostObject(HostWindow* window);

    automation::Outcome<automation::DispId> memberId(const QString& name) const override;
    automation::Outcome<automation::Value> invoke(automation::DispId member, automation::CallKind kind,
                                                  std::span<automation::Value> args) override;
    QObject* ownerWindow() const override;

private:
    QPointer<HostWindow> window_;
};
