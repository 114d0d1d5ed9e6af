// A refusal of a huge address shows at once, in a message box of the toolkit's own, shortened.
#include "ShellFixture.h"
#include "StandInStunnel.h"
#include "platform/MessageBoxes.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The bound holds for the programs as built; code under the address sanitizer runs a few times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 answerBoundMs = 300;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr qint64 answerBoundMs = 300;
#else
constexpr qint64 answerBoundMs = 100;
#endif
#else
constexpr qint64 answerBoundMs = 100;
#endif

} // namespace

class tst_LongText : public QObject
{
    Q_OBJECT

private slots:
    void hugeAddressIsRefusedAtOnce();
};

void tst_LongText::hugeAddressIsRefusedAtOnce()
{
    ShellFixture f;
    StandInStunnel stunnel(f.programFolder);
    const auto boxes = platform::makeToolkitMessageBoxes();
    frmStunnelShell window(ShellServices{*f.settings, *boxes, f.processes, *f.tunnels, f.reachability, *f.record,
                                         *f.clipboard, f.programHost, f.programFolder, tunnel::StartedBy::Dravel});
    window.show();
    // A megabyte of port text: refused by the parser, and all of it would be in the message.
    const QString address = QStringLiteral("example.test:") + QString(1 << 20, u'9') + QStringLiteral("x/");
    window.form()->setUrlText(address);

    QElapsedTimer sinceClick;
    qint64 shownAfter = -1;
    QString shownText;
    QTimer watch;
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        shownAfter = sinceClick.elapsed();
        shownText = box->text();
        box->accept();
    });
    watch.start();
    sinceClick.start();
    window.form()->cmdDone->click();
    watch.stop();

    QVERIFY2(shownAfter >= 0 && shownAfter < answerBoundMs, qPrintable(QString::number(shownAfter)));
    QVERIFY2(shownText.startsWith(QStringLiteral("invalid port: 999")), qPrintable(shownText.left(80)));
    QVERIFY2(shownText.contains(QStringLiteral("characters left out")), qPrintable(shownText.left(80)));
    QVERIFY2(shownText.size() < 1000, qPrintable(QString::number(shownText.size())));
    QVERIFY(shownText.endsWith(QStringLiteral("999x")));
    QCOMPARE(stunnel.starts(), 0);
    window.close();
}

QTEST_MAIN(tst_LongText)
#include "tst_longtext.moc"
