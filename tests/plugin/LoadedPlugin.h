#pragma once

#include "LocalTarget.h"
#include "ScriptedObject.h"
#include "StandInStunnel.h"
#include "TestFolders.h"
#include "platform/automation/Object.h"
#include "plugin/_plugin.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The plug-in as a host gets it, afresh for one test: the built libOstrand.so is copied into a new program
// folder beside a stand-in stunnel, loaded, registered in a new per-user registry and created by class name.
// The loader takes the copy for a library of its own, so its host link and window start as at load.
// The plug-in checks the target for real before a launch: addresses pressed with Done name `target`.
class LoadedPlugin
{
public:
    LoadedPlugin();

    QString problem; // why the set-up failed; empty when it worked
    TestFolders folders;
    StandInStunnel stunnel;
    LocalTarget target;
    automation::ObjectRef object; // an "Ostrand.plugin"
    _plugin* direct = nullptr; // the same object through the method table of its dual interface

    // The two methods called by name, the way hosts call them.
    automation::Status setHost(const automation::Value& host);
    automation::Status startUp(int16_t value);
    // StartUp 0, with `whileShown` run on the plug-in's window once it shows; `whileShown` ends the showing.
    automation::Status open(std::function<void(QWidget* form)> whileShown);
    // The port the stand-in stunnel was last told to listen on; 0 before any start.
    int listenPort() const;
};

// A host's main-window object: scripted members and a real widget as its window.
struct ScriptedHost
{
    // A host with RegisterPlugin and txtUrl (answering `url`), and isMorvid14 answering `isMorvid14` if given.
    explicit ScriptedHost(std::optional<automation::Value> isMorvid14,
                          const QString& url = QStringLiteral("https://example.test/x"));
    // A host without any member.
    ScriptedHost();
    // The plug-in may keep the object: it must not point at the window that goes now.
    ~ScriptedHost() { object->window = nullptr; }
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The members called, in order.
    QStringList memberCalls() const;

    std::unique_ptr<QWidget> window;
    ScriptedObject* object = nullptr;
    automation::ObjectRef ref;
};
