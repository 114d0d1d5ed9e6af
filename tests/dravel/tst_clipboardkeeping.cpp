/*
 * Checks as a plain table which way of keeping clipboard text is chosen from a platform name and
 * whether the program owns text, by passing each row of the data function to clipboardKeepingFor()
 * without a display.
 */
#include "ClipboardKeeper.h"

#include <QTest>

Q_DECLARE_METATYPE(ClipboardKeeping)

class tst_ClipboardKeeping : public QObject
{
    Q_OBJECT

private slots:
    void keepingByPlatform_data();
    void keepingByPlatform();
};

void tst_ClipboardKeeping::keepingByPlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("ownsText");
    QTest::addColumn<ClipboardKeeping>("expected");

    QTest::newRow("x11_hands_owned_text_to_a_copy") << "xcb" << true << ClipboardKeeping::ServingCopy;
    QTest::newRow("x11_without_owned_text_keeps_nothing") << "xcb" << false << ClipboardKeeping::None;
    QTest::newRow("wayland_stays_in_the_background") << "wayland" << true << ClipboardKeeping::StayInBackground;
    // Fails if the platform name were compared with "wayland" as a whole: the variant must get the
    // same answer.
    QTest::newRow("wayland_variant_stays_as_well") << "wayland-egl" << true << ClipboardKeeping::StayInBackground;
    QTest::newRow("wayland_without_owned_text_keeps_nothing") << "wayland" << false << ClipboardKeeping::None;
    // Owned text is set to true here and in the next row, so the None can come from the platform
    // name alone.
    QTest::newRow("offscreen_tests_keep_nothing") << "offscreen" << true << ClipboardKeeping::None;
    QTest::newRow("minimal_platform_keeps_nothing") << "minimal" << true << ClipboardKeeping::None;
}

void tst_ClipboardKeeping::keepingByPlatform()
{
    QFETCH(QString, platform);
    QFETCH(bool, ownsText);
    QFETCH(ClipboardKeeping, expected);

    QCOMPARE(clipboardKeepingFor(platform, ownsText), expected);
}

QTEST_GUILESS_MAIN(tst_ClipboardKeeping)
#include "tst_clipboardkeeping.moc"
