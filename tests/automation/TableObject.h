/*
 * Answers calls from a fixed map and records them, so that a test can check which member was
 * called, how and with what. A caller first turns a name into a member number through the method
 * table, then invokes by that number. The two tables are independent: a name may resolve and still
 * have no answer.
 */
#pragma once

#include "platform/automation/Identity.h"
#include "platform/automation/Object.h"

#include <map>
#include <span>
#include <vector>

// An object whose members are looked up in a method table, as component objects do; each member answers
// a fixed value and every call is recorded.
class TableObject final : public automation::Object
{
public:
    struct Call
    {
        automation::DispId member;
        automation::CallKind kind;
        std::vector<automation::Value> arguments;
    };

    static automation::ObjectRef make(std::span<const automation::MethodEntry> methods,
                                      std::map<automation::DispId, automation::Value> answers,
                                      TableObject** raw = nullptr)
    {
        auto* object = new TableObject(methods, std::move(answers));
        // Lets a test read `calls` once the object is handed on; the pointer holds no reference.
        if (raw)
            *raw = object;
        return automation::ObjectRef::adopt(object);
    }

    // An object whose default member answers `value`.
    static automation::ObjectRef withDefault(const automation::Value& value)
    {
        // Static because the object keeps only a span of the table, which must outlive it.
        static constexpr automation::MethodEntry valueOnly[] = {{"Value", automation::DispIdValue}};
        return make(valueOnly, {{automation::DispIdValue, value}});
    }

    automation::Outcome<automation::DispId> memberId(const QString& name) const override
    {
        return automation::memberIdIn(methods_, name);
    }

    automation::Outcome<automation::Value> invoke(automation::DispId member, automation::CallKind kind,
                                                  std::span<automation::Value> args) override
    {
        // Recorded before the lookup, so a call that ends in unknownMember is listed too.
        calls.push_back({member, kind, {args.begin(), args.end()}});
        const auto answer = answers_.find(member);
        if (answer == answers_.end())
            return automation::unknownMember(QString::number(member));
        return answer->second;
    }

    std::vector<Call> calls;

private:
    TableObject(std::span<const automation::MethodEntry> methods,
                std::map<automation::DispId, automation::Value> answers)
        : methods_(methods)
        , answers_(std::move(answers))
    {
    }
    std::span<const automation::MethodEntry> methods_;
    std::map<automation::DispId, automation::Value> answers_;
};
