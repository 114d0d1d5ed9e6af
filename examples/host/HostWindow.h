#pragma once

#include "platform/automation/ObjectRef.h"

#include <QMainWindow>

#include <vector>

class QAction;
class QLineEdit;
class QMenu;

// The host's main window: a URL box, a Plugins menu that plug-ins add their entries to, and the switch
// that decides whether the host answers as version 1.4 (plug-ins then hand over to its raw-request tool).
class HostWindow : public QMainWindow
{
    Q_OBJECT

public:
    HostWindow(const QString& url, bool answerAs14);

    // Creates the plug-in `className`, hands it this window's automation object and reports how it went in
    // the status bar.
    void connectPlugin(const QString& className);

    // What the automation object answers for this window.
    void addPluginEntry(const QString& caption);
    bool answersAs14() const;
    QString url() const;

private:
    void startPlugin(const automation::ObjectRef& plugin, const QString& caption);

    QLineEdit* const txtUrl;
    QMenu* const mnuPlugins;
    QAction* const actAnswerAs14;
    automation::ObjectRef hostObject_;
    automation::ObjectRef connecting_; // the plug-in whose SetHost runs now: its entries start it
    std::vector<automation::ObjectRef> plugins_;
};
