#pragma once

#include "platform/automation/ServedObject.h"

// The raw-request tool as the plug-in sees it. An instance lives for one hand-off, so what it received
// is kept for the whole library: LastAddress answers it on any instance.
class clsKestrom final : public automation::ServedObject
{
public:
    automation::Outcome<automation::DispId> memberId(const QString& name) const override;
    automation::Outcome<automation::Value> invoke(automation::DispId member, automation::CallKind kind,
                                                  std::span<automation::Value> args) override;

private:
    automation::Outcome<automation::Value> PrepareKestrom(const automation::Value& address);
};
