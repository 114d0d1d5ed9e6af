/*
 * Answers calls by name with handlers that a test supplies and keeps a log of the calls. A caller
 * first turns a name into an id with memberId(), then passes that id to invoke(), which records
 * the call and runs the handler. names_ and handlers_ are parallel lists joined by position, so
 * handle() is the one place that adds to both.
 */
#pragma once

#include "platform/automation/Object.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// An automation object whose members are given by the test: each member answers with a fixed
// value, a failure, or a function of its arguments; every call is recorded.
class ScriptedObject final : public automation::Object
{
public:
    using Handler = std::function<automation::Outcome<automation::Value>(std::span<automation::Value>)>;

    struct Call
    {
        QString member;
        automation::CallKind kind;
        std::vector<automation::Value> arguments;
    };

    // The constructor is private, so this is the way to create one. `raw` receives the same
    // object, through which the test adds members and reads the calls.
    static automation::ObjectRef make(ScriptedObject** raw = nullptr)
    {
        auto* object = new ScriptedObject;
        if (raw)
            *raw = object;
        return automation::ObjectRef::adopt(object);
    }

    void answer(const QString& member, const automation::Value& value)
    {
        handle(member, [value](std::span<automation::Value>) { return automation::Outcome<automation::Value>(value); });
    }
    void fail(const QString& member, const automation::Failure& failure)
    {
        handle(member,
               [failure](std::span<automation::Value>) { return automation::Outcome<automation::Value>(failure); });
    }
    void handle(const QString& member, Handler handler)
    {
        names_.append(member);
        handlers_.push_back(std::move(handler));
    }

    automation::Outcome<automation::DispId> memberId(const QString& name) const override
    {
        // Ids are positions plus one: the second member added has id 2. The first match wins,
        // ignoring case, so a name added twice keeps its first handler.
        for (qsizetype i = 0; i < names_.size(); ++i)
            if (names_[i].compare(name, Qt::CaseInsensitive) == 0)
                return static_cast<automation::DispId>(i + 1);
        return automation::unknownMember(name);
    }

    automation::Outcome<automation::Value> invoke(automation::DispId member, automation::CallKind kind,
                                                  std::span<automation::Value> args) override
    {
        if (member < 1 || member > names_.size())
            return automation::unknownMember(QString::number(member));
        // Recorded before the handler runs, so the log has the arguments as passed even if the
        // handler assigns new values through the span. Calls with an id out of range are not
        // logged.
        calls.push_back({names_[member - 1], kind, {args.begin(), args.end()}});
        return handlers_[static_cast<size_t>(member - 1)](args);
    }

    QObject* ownerWindow() const override { return window; }

    std::vector<Call> calls;
    QObject* window = nullptr;

private:
    ScriptedObject() = default;
    QStringList names_;
    std::vector<Handler> handlers_;
};
