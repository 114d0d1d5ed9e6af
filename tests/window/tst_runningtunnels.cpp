// The window of running tunnels over a real record in a fresh runtime folder, with real listening
// processes standing in for tunnels.
#include "ListenerProcess.h"
#include "RecordingMessageBoxes.h"
#include "ShellFixture.h"
#include "TestFolders.h"
#include "platform/Clipboard.h"
#include "platform/TunnelServices.h"
#include "window/RunningTunnels.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using tunnel::TunnelEntry;

namespace {

constexpr std::chrono::milliseconds grace(500);

// Apart from the listener and the certificate the values are fixed, so two calls for the same
// listener give equal entries. The tests rely on that when they compare the record with
// entryFor(kept) or remove entryFor(second).
TunnelEntry entryFor(const ListenerProcess& listener, const QString& certificate = {})
{
    TunnelEntry entry;
    entry.listenPort = listener.port();
    entry.targetHost = QStringLiteral("example.test");
    entry.targetPort = 8443;
    entry.certificate = certificate;
    entry.listener = listener.identity();
    entry.started = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    return entry;
}

// Subject and issuer are the same in all cases; whether the certificate counts as verified, and
// why not, comes from the arguments alone and is not worked out from them.
tunnel::ServerCertificate server(bool verified, const QString& problem)
{
    tunnel::ServerCertificate certificate;
    certificate.subject = QStringLiteral("CN=example.test");
    certificate.issuer = certificate.subject;
    certificate.notBefore = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    certificate.notAfter = QDateTime(QDate(2034, 1, 1), QTime(0, 0), Qt::UTC);
    certificate.sha256 = QStringLiteral("AB:CD");
    certificate.verified = verified;
    certificate.problem = problem;
    return certificate;
}

// The window over a fresh record, with messages recorded instead of shown.
struct Fixture
{
    Fixture()
        : record(platform::makeTunnelRecord())
        , clipboard(platform::makeToolkitClipboard())
    {
    }
    // The window uses the record, the clipboard and the messages, so it has to go before the
    // members are destroyed. The pointer is null when open() was not called or the window is
    // already gone, and deleting null does nothing.
    ~Fixture() { delete window.data(); }

    // Call it once per fixture and before row() or ports(), which use the window without a check.
    // A second call would lose hold of the first window, which nothing would then delete.
    RunningTunnels& open()
    {
        window = new RunningTunnels({*record, *clipboard, messages});
        window->setStopGrace(grace);
        window->show();
        return *window;
    }

    // The row of the tunnel on `port`; null when none shows it.
    QTreeWidgetItem* row(int32_t port) const
    {
        // The match is exact, so looking for 1030 does not find 10300.
        const auto found
            = window->lstTunnels->findItems(QString::number(port), Qt::MatchExactly, RunningTunnels::PortColumn);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Keeps the order of the rows, so a comparison with it checks the sorting as well.
    QStringList ports() const
    {
        QStringList listed;
        for (int i = 0; i < window->lstTunnels->topLevelItemCount(); ++i)
            listed.append(window->lstTunnels->topLevelItem(i)->text(RunningTunnels::PortColumn));
        return listed;
    }

    // Declared first because members are initialised in this order: the folders have to be in
    // place when the constructor makes the record, and they outlast it at the end.
    TestFolders folders; // the record's runtime folder among them
    std::unique_ptr<tunnel::TunnelRecord> record;
    std::unique_ptr<platform::Clipboard> clipboard;
    RecordingMessageBoxes messages;
    QPointer<RunningTunnels> window;
};

} // namespace

// The tests add entries for live listener processes, open the window and then compare three
// things: what the list shows, what the record holds and which processes still run.
class tst_RunningTunnels : public QObject
{
    Q_OBJECT

private slots:
    void listsTheRunningTunnels_data();
    void listsTheRunningTunnels();
    void stopEndsTheSelectedTunnelAlone();
    void copyAddressPutsTheLocalAddressOnTheClipboard();
    void followsTheRecord();
    void entryOfAnotherProcessIsDroppedUnsignalled_data();
    void entryOfAnotherProcessIsDroppedUnsignalled();
    void mainWindowOpensTheList();
};

// The first column picks how the entry is filled in, the second is the text expected in the server
// column. A tunnel without a check result shows nothing there.
void tst_RunningTunnels::listsTheRunningTunnels_data()
{
    QTest::addColumn<QString>("server"); // what the check before the launch found
    QTest::addColumn<QString>("shown");
    QTest::newRow("unknown") << "unknown"
                             << "";
    QTest::newRow("verified") << "verified"
                              << "verified";
    QTest::newRow("verified_and_pinned") << "pinned"
                                         << "verified, pinned";
    QTest::newRow("self_signed") << "self_signed"
                                 << "not verified (self-signed)";
}

void tst_RunningTunnels::listsTheRunningTunnels()
{
    QFETCH(QString, server);
    QFETCH(QString, shown);
    Fixture f;
    ListenerProcess first, second, ended;
    QVERIFY(first.listening() && second.listening() && ended.listening());
    TunnelEntry withCertificate = entryFor(first, QStringLiteral("/home/u/client.pem"));
    // The local variable made by QFETCH hides the function of the same name, hence the leading
    // colons. "verified" and "pinned" both give a verified certificate; "pinned" also gets a
    // pinned file below.
    if (server != QLatin1String("unknown"))
        withCertificate.server
            = ::server(server != QLatin1String("self_signed"),
                       server == QLatin1String("self_signed") ? QStringLiteral("self-signed") : QString());
    if (server == QLatin1String("pinned"))
        withCertificate.pinnedCertificate = f.folders.runtimeFolder() + QStringLiteral("/dravel/pin.pem");
    QVERIFY(f.record->add(withCertificate));
    QVERIFY(f.record->add(entryFor(second)));
    QVERIFY(f.record->add(entryFor(ended)));
    // Ended after its entry was added, so the record names a process that no longer runs. Its port
    // is missing from the expected list.
    ended.end();

    RunningTunnels& window = f.open();
    QStringList expected{QString::number(first.port()), QString::number(second.port())};
    // Compared as numbers: as text "10000" would come before "9999".
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QCOMPARE(f.ports(), expected);
    const QTreeWidgetItem* row = f.row(first.port());
    QCOMPARE(row->text(RunningTunnels::TargetColumn), QStringLiteral("example.test:8443"));
    QCOMPARE(row->text(RunningTunnels::CertificateColumn), QStringLiteral("/home/u/client.pem"));
    QCOMPARE(row->text(RunningTunnels::ServerColumn), shown);
    // The start in local time, as the user's clock reads.
    QCOMPARE(QLocale().toDateTime(row->text(RunningTunnels::SinceColumn), QLocale::ShortFormat),
             withCertificate.started.toLocalTime());
    const QTreeWidgetItem* plain = f.row(second.port());
    QCOMPARE(plain->text(RunningTunnels::CertificateColumn), QStringLiteral("none"));
    QCOMPARE(plain->text(RunningTunnels::ServerColumn), QString());
    QCOMPARE(window.lblStatus->text(), QString());
}

void tst_RunningTunnels::stopEndsTheSelectedTunnelAlone()
{
    Fixture f;
    ListenerProcess stopped, kept;
    QVERIFY(stopped.listening() && kept.listening());
    QVERIFY(f.record->add(entryFor(stopped)));
    QVERIFY(f.record->add(entryFor(kept)));
    RunningTunnels& window = f.open();
    QVERIFY(!window.cmdStop->isEnabled()); // nothing selected yet
    f.row(stopped.port())->setSelected(true);
    QVERIFY(window.cmdStop->isEnabled());

    QTest::mouseClick(window.cmdStop, Qt::LeftButton);
    // Checked right after the click without waiting, so the stop has to be complete when the click
    // handler returns: process ended, port free again, row and entry gone.
    QVERIFY(!platform::isRunning(stopped.identity()));
    QVERIFY(canListenOn(stopped.port()));
    QCOMPARE(f.ports(), QStringList{QString::number(kept.port())});
    QVERIFY(platform::isRunning(kept.identity()));
    // The record is read as well as the list, since a row could vanish while its entry stayed
    // behind.
    QCOMPARE(f.record->read().running, QList<TunnelEntry>{entryFor(kept)});
    QCOMPARE(f.messages.shown.size(), 0);
    QVERIFY(!window.cmdStop->isEnabled()); // the selection went with its row
}

void tst_RunningTunnels::copyAddressPutsTheLocalAddressOnTheClipboard()
{
    Fixture f;
    ListenerProcess first, second;
    QVERIFY(first.listening() && second.listening());
    QVERIFY(f.record->add(entryFor(first)));
    QVERIFY(f.record->add(entryFor(second)));
    RunningTunnels& window = f.open();
    // A known text first, so that an address left from elsewhere cannot make the comparison pass.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    f.row(second.port())->setSelected(true);

    QTest::mouseClick(window.cmdCopy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:%1/").arg(second.port()));
    // Two at once have no one address.
    f.row(first.port())->setSelected(true);
    QVERIFY(!window.cmdCopy->isEnabled());
}

void tst_RunningTunnels::followsTheRecord()
{
    Fixture f;
    ListenerProcess first, second;
    QVERIFY(first.listening() && second.listening());
    QVERIFY(f.record->add(entryFor(first)));
    RunningTunnels& window = f.open();
    // With the timer out of the way for an hour, the second row can appear within 3 seconds just
    // because the window notices the change in the folder.
    window.setSlowRefresh(std::chrono::hours(1)); // an added entry is seen through the folder alone
    QCOMPARE(f.ports(), QStringList{QString::number(first.port())});

    // Another copy of the program records a tunnel.
    auto other = platform::makeTunnelRecord();
    QVERIFY(other->add(entryFor(second)));
    QTRY_COMPARE_WITH_TIMEOUT(f.ports().size(), 2, 3000);

    // A tunnel that ends leaves its entry behind: the slow refresh drops it.
    window.setSlowRefresh(std::chrono::milliseconds(200));
    first.end();
    // Waits while events are handled, up to 3 seconds, which leaves room for several refreshes of
    // 200 ms.
    QTRY_COMPARE_WITH_TIMEOUT(f.ports(), QStringList{QString::number(second.port())}, 3000);
    other.reset();
    QVERIFY(f.record->read().running.size() == 1);
    // Removing the last entry leaves the list empty, which the window states in its status line
    // and by disabling the button that stops all.
    QVERIFY(f.record->remove(entryFor(second)));
    QTRY_COMPARE_WITH_TIMEOUT(window.lblStatus->text(), QStringLiteral("No tunnel is running."), 3000);
    QVERIFY(!window.cmdStopAll->isEnabled());
}

void tst_RunningTunnels::entryOfAnotherProcessIsDroppedUnsignalled_data()
{
    QTest::addColumn<bool>("stopAll");
    QTest::newRow("stop") << false;
    QTest::newRow("stop_all") << true;
}

void tst_RunningTunnels::entryOfAnotherProcessIsDroppedUnsignalled()
{
    QFETCH(bool, stopAll);
    Fixture f;
    // Another program's listener, without a launch mark, that an entry names.
    ListenerProcess foreign(ListenerProcess::OnTerm::End, ListenerProcess::Mark::None);
    // A real tunnel beside the foreign process, to show that one refused entry does not keep the
    // other from being stopped.
    ListenerProcess tunnel;
    QVERIFY(foreign.listening() && tunnel.listening());
    QVERIFY(f.record->add(entryFor(foreign)));
    QVERIFY(f.record->add(entryFor(tunnel)));
    RunningTunnels& window = f.open();
    // Both are listed at first: the missing mark comes to light when a stop is asked for, not when
    // the list is filled.
    QCOMPARE(f.ports().size(), 2);

    if (stopAll) {
        QTest::mouseClick(window.cmdStopAll, Qt::LeftButton);
    } else {
        f.row(foreign.port())->setSelected(true);
        QTest::mouseClick(window.cmdStop, Qt::LeftButton);
    }
    // The process runs and its port still accepts connections, so it was neither ended nor
    // disturbed.
    QVERIFY(platform::isRunning(foreign.identity()));
    QVERIFY(acceptsConnections(foreign.port()));
    // With "stop" just the foreign row was selected, so the tunnel goes on; with "stop all" it has
    // ended. The same condition decides below whether its row is still there.
    QCOMPARE(platform::isRunning(tunnel.identity()), !stopAll);
    // One message in both cases: the tunnel that "stop all" ends is not reported.
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown.first().text,
             QStringLiteral("Port %1: the recorded process is not a tunnel of Dravel; nothing was stopped.")
                 .arg(foreign.port()));
    QCOMPARE(f.messages.shown.first().icon, platform::MessageIcon::Warning);
    // The entry is dropped: the row goes, and no later stop could signal that process.
    QVERIFY(!f.row(foreign.port()));
    QCOMPARE(f.row(tunnel.port()) != nullptr, !stopAll);
}

void tst_RunningTunnels::mainWindowOpensTheList()
{
    ShellFixture f;
    ListenerProcess tunnel;
    QVERIFY(tunnel.listening());
    QVERIFY(f.record->add(entryFor(tunnel)));
    f.window->show();
    ShellForm* form = f.window->form();
    QCOMPARE(form->actions(), (QList<QAction*>{form->actVerifyServer, form->actRunningTunnels}));
    // Taken before the list opens, to show at the end that opening it does not move the designed
    // controls.
    const QRect designed = form->cmdDone->geometry();

    form->actRunningTunnels->trigger();
    form->actRunningTunnels->trigger(); // asking again shows the same list
    // The list is found among the form's children, so the form owns it.
    const QList<RunningTunnels*> lists = form->findChildren<RunningTunnels*>();
    QCOMPARE(lists.size(), 1);
    QVERIFY(lists.first()->isVisible());
    QCOMPARE(lists.first()->lstTunnels->topLevelItemCount(), 1);
    QCOMPARE(lists.first()->lstTunnels->topLevelItem(0)->text(RunningTunnels::PortColumn),
             QString::number(tunnel.port()));
    QCOMPARE(form->cmdDone->geometry(), designed);
}

QTEST_MAIN(tst_RunningTunnels)
#include "tst_runningtunnels.moc"
