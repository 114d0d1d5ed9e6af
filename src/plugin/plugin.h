#pragma once

#include "_plugin.h"

// The class the host creates as "Ostrand.plugin". It keeps nothing of its own: what SetHost learns
// goes into the library's host link, shared by every plugin object.
class plugin final : public _plugin
{
public:
    automation::Status SetHost(automation::ObjectRef* newref) override;
    automation::Status StartUp(int16_t* intArg) override;

    automation::Outcome<automation::DispId> memberId(const QString& name) const override;
    automation::Outcome<automation::Value> invoke(automation::DispId member, automation::CallKind kind,
                                                  std::span<automation::Value> args) override;
    void* queryInterface(const automation::Guid& interfaceId) override;
};
