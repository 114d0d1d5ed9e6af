#include "PortHolder.h"
#include "platform/ProbeSocket.h"

#include <QTest>

class tst_ProbeSocket : public QObject
{
    Q_OBJECT

private slots:
    void freePortBindsAndIsReleased();
    void heldPortRefusesThenNextProbeWorks();
    void numbersThatAreNoPortAreRefused_data();
    void numbersThatAreNoPortAreRefused();
};

void tst_ProbeSocket::freePortBindsAndIsReleased()
{
    QVERIFY2(portIsFree(1030), "port 1030 must be free for this test");
    auto ws = platform::makeProbeSocket();
    for (int round = 0; round < 2; ++round) {
        QVERIFY(ws->setLocalPort(1030));
        QVERIFY(ws->bind());
        QVERIFY(!portIsFree(1030)); // bound means held
        ws->close();
        QVERIFY(portIsFree(1030));
    }
    ws->close(); // closing twice is harmless
}

void tst_ProbeSocket::heldPortRefusesThenNextProbeWorks()
{
    PortHolder held;
    QVERIFY(held.hold(1030));
    auto ws = platform::makeProbeSocket();
    QVERIFY(ws->setLocalPort(1030));
    QVERIFY(!ws->bind());
    ws->close();
    QVERIFY(ws->setLocalPort(1031));
    QVERIFY(ws->bind());
    ws->close();
    QVERIFY(portIsFree(1031));
}

void tst_ProbeSocket::numbersThatAreNoPortAreRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("negative") << -1;
    QTest::newRow("above_the_largest_port") << 65536;
}

void tst_ProbeSocket::numbersThatAreNoPortAreRefused()
{
    QFETCH(int, port);
    QVERIFY(!platform::makeProbeSocket()->setLocalPort(port));
}

QTEST_GUILESS_MAIN(tst_ProbeSocket)
#include "tst_probesocket.moc"
