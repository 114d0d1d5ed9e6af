// Messages as a window can show them: long lines and many lines cut from the middle, marked.
#include "tunnel/DisplayText.h"

#include <QTest>

class tst_DisplayText : public QObject
{
    Q_OBJECT

private slots:
    void shortened_data();
    void shortened();
};

void tst_DisplayText::shortened_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString crlf = QStringLiteral("\r\n");
    // The longest line has 23 characters and there are three lines; the bound of 24 holds for each
    // line, not for the whole text.
    QTest::newRow("text_within_the_bounds_is_unchanged") << "Stunnel startup failed:\r\n\r\nport 1030 is taken"
                                                         << "Stunnel startup failed:\r\n\r\nport 1030 is taken";
    // 47 characters: 12 stay at each end, 24 in all, and 23 are left out. The marker is not
    // counted.
    QTest::newRow("long_line_keeps_its_ends") << "invalid port: " + QString(30, u'a') + "XYZ"
                                              << "invalid port [... 23 characters left out ...] aaaaaaaaaXYZ";
    QStringList many;
    for (int i = 1; i <= 10; ++i)
        many << QString::number(i);
    // Here the marker counts as one of the four lines, so three of the ten stay.
    QTest::newRow("many_lines_keep_the_first_and_the_last")
        << many.join(crlf) << "1\r\n2\r\n[... 7 lines left out ...]\r\n10";
}

void tst_DisplayText::shortened()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(shortenedForDisplay(text, 4, 24), shown);
}

QTEST_GUILESS_MAIN(tst_DisplayText)
#include "tst_displaytext.moc"
