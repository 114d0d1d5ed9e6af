/*
 * Checks that a process is known by its id together with its start time, using the test program
 * itself, a killed child and ids no process can have.
 */
#include "platform/ProcessIdentity.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

class tst_processidentity : public QObject
{
    Q_OBJECT

private slots:
    void ownProcessIsRunning()
    {
        const auto self = platform::processIdentity(::getpid());
        QVERIFY(self);
        QCOMPARE(self->pid, int64_t(::getpid()));
        QVERIFY(platform::isRunning(*self));
        // Same id, another start time: a different process.
        QVERIFY(!platform::isRunning({self->pid, self->startTime + 1}));
    }

    void endedProcessIsNotRunning()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted());
        const auto identity = platform::processIdentity(child.processId());
        QVERIFY(identity);
        QVERIFY(platform::isRunning(*identity));
        child.kill();
        // A killed child keeps its id as a zombie until its parent collects it, which
        // waitForFinished does; without this line the last check would race with the kill.
        QVERIFY(child.waitForFinished());
        QVERIFY(!platform::isRunning(*identity));
    }

    void noSuchProcess_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-1);
        // 1 << 22 is 4194304, so this row asks for 4194305.
        QTest::newRow("beyond_the_largest_id") << (qint64(1) << 22) + 1; // above the kernel's limit
    }
    void noSuchProcess()
    {
        QFETCH(qint64, pid);
        QVERIFY(!platform::processIdentity(pid));
    }
};

QTEST_GUILESS_MAIN(tst_processidentity)
#include "tst_processidentity.moc"
