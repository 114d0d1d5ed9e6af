// What makes the window usable beyond its layout: start-up problems readable in the disabled URL
// box, a name and description for every control, texts that a translation can replace, an icon.
#include "ShellFixture.h"
#include "window/ShellForm.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTranslator>

#include <cmath>

namespace {

// Contrast ratio by the accessibility guidelines' formula.
double relativeLuminance(const QColor& colour)
{
    // Undoes the sRGB encoding of one channel: a straight line near black, a power curve above it.
    // 0x77 is 0.467 of full scale and comes out as about 0.18, so middle greys count as much
    // darker than their byte values suggest.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The three weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The order of the arguments does not matter, as the lighter colour goes on top. Black and white
// give 1.05 / 0.05 = 21, two equal colours give 1, and the 0.05 keeps the division defined for
// black.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Roles not named here keep the colours of the style's standard palette. The first three calls set
// a role in all colour groups at once, so the two for the disabled group have to come after them
// or they would be overwritten.
QPalette paletteOf(const QColor& text, const QColor& base, const QColor& window, const QColor& disabledText,
                   const QColor& disabledBase)
{
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, disabledBase);
    return palette;
}

// Makes `palette` the application's for one scope.
class PaletteForTheTest
{
public:
    // The old palette is kept before the new one is set, and the destructor puts it back even when
    // a failed check returns early from the test.
    explicit PaletteForTheTest(const QPalette& palette)
        : previous_(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~PaletteForTheTest() { QApplication::setPalette(previous_); }
    PaletteForTheTest(const PaletteForTheTest&) = delete;
    PaletteForTheTest& operator=(const PaletteForTheTest&) = delete;

private:
    QPalette previous_;
};

// Marks every text that goes through the translation function.
class MarkingTranslator : public QTranslator
{
public:
    // Returns the source text in brackets, so "Help" comes out as "[Help]", while a text that
    // bypasses translation stays bare and fails marked().
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return QLatin1Char('[') + QString::fromUtf8(source) + QLatin1Char(']');
    }
    // With no file loaded the base class calls itself empty, and installTranslator() then returns
    // false.
    bool isEmpty() const override { return false; }
};

bool marked(const QString& text)
{
    return text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'));
}

// Direct children alone, so that the viewport and scroll bars inside the text box do not count as
// controls.
QList<QWidget*> controlsOf(ShellForm* form)
{
    return form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

} // namespace

class tst_Readability : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void disabledUrlBoxStaysReadable_data();
    void disabledUrlBoxStaysReadable();
    void everyControlNamedAndDescribed();
    void textsGoThroughTranslation();
    void windowHasTheProgramIcon();
};

// Runs after each test and each data row. A closed window may still wait for its deferred
// deletion; unless that is carried out here, it would be counted as left open.
void tst_Readability::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_Readability::disabledUrlBoxStaysReadable_data()
{
    QTest::addColumn<bool>("ownPalette");
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("the_style_palette") << false << QPalette();
    // The disabled colours, 0x5a5a5a on 0x2d2d2d, reach about 2:1, so a box that painted with them
    // as they are would fail.
    QTest::newRow("dark_palette") << true
                                  << paletteOf(QColor(0xe8e8e8), QColor(0x1e1e1e), QColor(0x2d2d2d), QColor(0x5a5a5a),
                                               QColor(0x2d2d2d));
    QTest::newRow("disabled_background_close_to_the_text")
        << true << paletteOf(Qt::black, Qt::white, QColor(0xefefef), QColor(0x404040), QColor(0x303030));
    // Neither the normal nor the disabled pair reaches 1.3:1, so falling back on the normal text
    // colour would not be enough here.
    QTest::newRow("normal_text_itself_hard_to_read")
        << true << paletteOf(QColor(0x777777), QColor(0x888888), QColor(0x808080), QColor(0x999999), QColor(0x888888));
}

void tst_Readability::disabledUrlBoxStaysReadable()
{
    QFETCH(bool, ownPalette);
    QFETCH(QPalette, palette);
    // Comes before the fixture, so that the window is built under this palette, and is undone
    // after the fixture is gone, as locals are destroyed in reverse order. The row without a
    // palette of its own just sets the current one again.
    const PaletteForTheTest applied(ownPalette ? palette : QApplication::palette());
    ShellFixture f; // no stunnel: start-up reports it and disables the URL box
    f.window->show();
    QPlainTextEdit* box = f.window->form()->txtUrl;
    QVERIFY(!box->isEnabled());
    QVERIFY(f.window->form()->urlText().contains(QStringLiteral("Could not locate stunnel")));

    // The colours the disabled box paints with: its text on its viewport's background.
    const QPalette used = box->palette();
    QCOMPARE(used.currentColorGroup(), QPalette::Disabled);
    const QColor text = used.color(QPalette::Disabled, QPalette::Text);
    // The viewport paints the background and may use another role than Base, so it is asked for
    // its role.
    const QColor background = box->viewport()->palette().color(QPalette::Disabled, box->viewport()->backgroundRole());
    const double ratio = contrastRatio(text, background);
    // 4.5:1 is the guidelines' minimum for text of normal size.
    QVERIFY2(
        ratio >= 4.5,
        qPrintable(
            QStringLiteral("contrast %1:1 of %2 on %3").arg(ratio, 0, 'f', 2).arg(text.name(), background.name())));

    // And what reaches the screen: the background is the commonest colour of the box's viewport,
    // the text the colour that stands out most from it.
    const QImage shown = box->viewport()->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ++counts[shown.pixel(x, y)];
    QRgb commonest = counts.cbegin().key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(commonest))
            commonest = it.key();
    // 1 is the lowest ratio there is. If no text were painted, the viewport would have a single
    // colour and the check below would fail. Blended pixels at the edges of letters do no harm,
    // since the largest ratio counts.
    double strongest = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        strongest = std::max(strongest, contrastRatio(QColor(it.key()), QColor(commonest)));
    QVERIFY2(
        strongest >= 4.5,
        qPrintable(
            QStringLiteral("painted contrast %1:1 on %2").arg(strongest, 0, 'f', 2).arg(QColor(commonest).name())));
    f.window->close();
}

void tst_Readability::everyControlNamedAndDescribed()
{
    ShellFixture f;
    // Written before the window is shown, because start-up looks for stunnel then and would
    // otherwise disable controls.
    f.folders.writeStandInStunnel();
    f.window->show();
    const QList<QWidget*> controls = controlsOf(f.window->form());
    QCOMPARE(controls.size(), 7);
    QStringList names;
    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        // Asked through the accessible interface, as a screen reader does, so a button without an
        // explicit name may answer with its text.
        const QString name = accessible->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
        QVERIFY2(!accessible->text(QAccessible::Description).isEmpty(), qPrintable(control->objectName()));
        names.append(name);
    }
    // Two controls of the same name would shorten the list and fail the comparison.
    names.removeDuplicates();
    QCOMPARE(names.size(), controls.size());
    QCOMPARE(QAccessible::queryAccessibleInterface(f.window->form()->cmdHelp)->text(QAccessible::Name),
             QStringLiteral("Help"));
    f.window->close();
}

void tst_Readability::textsGoThroughTranslation()
{
    // Installed before either fixture exists, so that texts set while a window is built pass
    // through it too.
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    {
        ShellFixture stopped; // no stunnel: the start-up report
        stopped.window->show();
        QVERIFY2(
            stopped.window->form()->urlText().contains(QStringLiteral("[Could not locate stunnel looking for it: ]")),
            qPrintable(stopped.window->form()->urlText()));
        stopped.window->close();
    }
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    ShellForm* form = f.window->form();
    QCOMPARE(form->windowTitle(), QStringLiteral("[Enter the HTTPS URL you would like to Kestrom]"));
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>())
        QVERIFY2(marked(button->text()), qPrintable(button->text()));
    // The port number is added after translation and stands outside the brackets, so just the
    // start is compared.
    QVERIFY2(form->lblFreeport->text().startsWith(QStringLiteral("[Stunnel will listen on port :]")),
             qPrintable(form->lblFreeport->text()));
    QCOMPARE(form->txtCert->toolTip(), QStringLiteral("[Drag and drop the pem file here (location will be saved)]"));
    for (QWidget* control : controlsOf(form)) {
        QVERIFY2(marked(control->accessibleName()), qPrintable(control->accessibleName()));
        QVERIFY2(marked(control->accessibleDescription()), qPrintable(control->accessibleDescription()));
    }

    form->cmdDone->click(); // empty address
    form->cmdHelp->click(); // no help file
    // The line feed makes the host unacceptable. This refusal goes to lastError and not to a
    // message box, which is why two messages are expected below: one for the empty address, one
    // for the help file.
    QVERIFY(!f.window->startStunnel(QStringLiteral("10.1.2.3\n"), 443));
    QCOMPARE(f.messages.shown.size(), 2);
    QCOMPARE(f.messages.shown[0].text, QStringLiteral("[Please entrer a url or close the window]"));
    QVERIFY2(f.messages.shown[1].text.startsWith(QStringLiteral("[Could not find ]")),
             qPrintable(f.messages.shown[1].text));
    QCOMPARE(f.window->lastError, QStringLiteral("[The target host holds an unprintable character]"));
    f.window->close();
    QCoreApplication::removeTranslator(&translator);
}

void tst_Readability::windowHasTheProgramIcon()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    const QIcon icon = f.window->form()->windowIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    // Checks for exact sizes, since an icon with a single size would also be non-null.
    for (int size : {16, 32, 48, 64})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QVERIFY(QApplication::topLevelWidgets().size() == 1);
    f.window->close();
}

QTEST_MAIN(tst_Readability)
#include "tst_readability.moc"
