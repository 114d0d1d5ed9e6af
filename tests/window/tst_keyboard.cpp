// The window from the keyboard: the certificate chooser, Esc to close, Esc to cancel a check.
#include "LaunchFixture.h"
#include "window/ShellForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `answer` on the first modal window that shows, from the event loop that shows it.
void whenModalShows(const std::function<void(QWidget*)>& answer)
{
    // Code that opens a modal window is held in that window's own event loop, so this is called
    // beforehand and the timer fires inside that loop. The answer is copied into the lambda
    // because this function returns before it runs.
    auto* watch = new QTimer;
    watch->setInterval(5);
    QObject::connect(watch, &QTimer::timeout, [watch, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the answer, whose key clicks may run events and let the timer fire again.
        // It is deleteLater() and not delete, since the lambda now running belongs to the timer's
        // connection.
        watch->stop();
        watch->deleteLater();
        answer(modal);
    });
    watch->start();
}

QString savedSetting(const QString& file, const char* key)
{
    // A missing key and a key saved empty both read as an empty string.
    return QSettings(file, QSettings::IniFormat).value(QStringLiteral("Config/") + QLatin1String(key)).toString();
}

} // namespace

class tst_Keyboard : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void chooserSetsAndSavesTheCertificate_data();
    void chooserSetsAndSavesTheCertificate();
    void clearFromTheContextMenu();
    void escapeClosesAsTheCloseBoxDoes();
    void escapeCancelsTheCheck();
};

void tst_Keyboard::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_Keyboard::chooserSetsAndSavesTheCertificate_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("taken");
    QTest::newRow("enter_on_the_box") << "enter"
                                      << "client.pem" << true;
    QTest::newRow("space_on_the_box") << "space"
                                      << "client.pem" << true;
    QTest::newRow("double_click") << "double-click"
                                  << "client.pem" << true;
    QTest::newRow("context_menu") << "menu"
                                  << "client.pem" << true;
    // Exactly the checks of a drop: a file that is not .pem is refused.
    QTest::newRow("not_a_pem_file_is_refused_as_a_drop") << "enter"
                                                         << "client.crt" << false;
}

void tst_Keyboard::chooserSetsAndSavesTheCertificate()
{
    QFETCH(QString, way);
    QFETCH(QString, file);
    QFETCH(bool, taken);
    LaunchFixture f;
    const QString path = f.folders.dataFolder() + QLatin1Char('/') + file;
    // The file exists in each row, so the refusal of client.crt is not caused by a missing file.
    QFile certificate(path);
    QVERIFY(certificate.open(QIODevice::WriteOnly));
    certificate.close();
    f.window->show();
    QLineEdit* box = f.window->form()->txtCert;

    bool chooserShown = false;
    whenModalShows([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        // Some other modal window leaves chooserShown false, and the check after the click then
        // fails.
        if (!chooser)
            return;
        chooserShown = true;
        // Typed into the chooser's own name box, and taken with Enter, as a user would.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
    // Each branch opens the chooser and comes back only when it has closed, so the results are
    // read below without a wait. The menu row triggers the action directly and opens no menu.
    box->setFocus();
    if (way == QLatin1String("enter"))
        QTest::keyClick(box, Qt::Key_Return);
    else if (way == QLatin1String("space"))
        QTest::keyClick(box, Qt::Key_Space);
    else if (way == QLatin1String("double-click"))
        QTest::mouseDClick(box, Qt::LeftButton);
    else
        box->findChild<QAction*>(QStringLiteral("actChooseCertificate"))->trigger();

    QVERIFY(chooserShown);
    if (taken) {
        QCOMPARE(box->text(), path);
        QCOMPARE(savedSetting(f.folders.settingsFile(), "PEMFILE"), path);
        QVERIFY(f.messages.shown.isEmpty());
    } else {
        QCOMPARE(box->text(), QString());
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown.first().text,
                 QStringLiteral("Only .pem files can be used as client certs: choose one, or drop one on the box"));
    }
    f.window->close();
}

void tst_Keyboard::clearFromTheContextMenu()
{
    LaunchFixture f;
    // The temporary QSettings writes its value to the file when it is destroyed at the end of this
    // statement, ahead of show(), after which the box holds the path.
    QSettings(f.folders.settingsFile(), QSettings::IniFormat).setValue("Config/PEMFILE", "/home/me/client.pem");
    f.window->show();
    QCOMPARE(f.window->form()->txtCert->text(), QStringLiteral("/home/me/client.pem"));
    f.window->form()->txtCert->findChild<QAction*>(QStringLiteral("actClearCertificate"))->trigger();
    QCOMPARE(f.window->form()->txtCert->text(), QString());
    QCOMPARE(savedSetting(f.folders.settingsFile(), "PEMFILE"), QString());
    f.window->close();
}

void tst_Keyboard::escapeClosesAsTheCloseBoxDoes()
{
    LaunchFixture f;
    f.window->show();
    // Changes a setting, so that the saved value at the end proves that closing with Esc also
    // saves.
    f.window->form()->chkClientCert->setChecked(true);
    bool unloaded = false;
    connect(f.window.get(), &frmStunnelShell::unloaded, [&unloaded] { unloaded = true; });
    QTest::keyClick(f.window->form()->txtUrl, Qt::Key_Escape);
    QVERIFY(unloaded);
    QVERIFY(!f.window->form());
    QCOMPARE(savedSetting(f.folders.settingsFile(), "UsePEMFILE"), QStringLiteral("1"));
}

void tst_Keyboard::escapeCancelsTheCheck()
{
    LaunchFixture f;
    // Keeps the check from finishing by itself, so that it is still under way when Esc is pressed.
    f.reachability.hold();
    f.window->show();
    ShellForm* form = f.window->form();
    const QString portLabel = form->lblFreeport->text();
    form->setUrlText(QStringLiteral("example.test:8443/x"));

    QString shownDuringTheCheck;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, [&] {
        // The click on Done does not return until the check is over, so the label can be read and
        // Esc pressed only from this timer, which fires in the loop inside the click. release()
        // comes last, after the cancel.
        if (!f.reachability.checking())
            return;
        watch.stop();
        shownDuringTheCheck = form->lblFreeport->text();
        QTest::keyClick(form->txtUrl, Qt::Key_Escape);
        f.reachability.release();
    });
    watch.start();
    form->cmdDone->click();

    QCOMPARE(shownDuringTheCheck, QStringLiteral("Checking example.test:8443 ..."));
    QCOMPARE(f.window->form(), form); // the window stays
    QCOMPARE(form->lblFreeport->text(), portLabel);
    QVERIFY(f.messages.shown.isEmpty());
    // A cancel is not treated as a failed check: there is no message and no start, and Done can be
    // pressed again.
    QCOMPARE(f.starts(), 0);
    QVERIFY(form->cmdDone->isEnabled());
    f.window->close();
}

QTEST_MAIN(tst_Keyboard)
#include "tst_keyboard.moc"
