#include "ShellFixture.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>

class tst_Help : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void helpFileOpensOncePerClick_data();
    void helpFileOpensOncePerClick();
    void missingHelpFileIsNamed();
    void editorThatCannotStartIsSilent();
};

void tst_Help::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

void tst_Help::helpFileOpensOncePerClick_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("ordinary_help_file") << false;
    QTest::newRow("read_only_help_file") << true;
}

void tst_Help::helpFileOpensOncePerClick()
{
    QFETCH(bool, readOnly);
    ShellFixture f;
    f.folders.writeStandInStunnel();
    const QString help = f.folders.writeProgram(QStringLiteral("SSL_Kestrom_Readme.txt"), "help\n");
    if (readOnly)
        QVERIFY(QFile::setPermissions(help, QFileDevice::ReadOwner));
    f.window->show();
    f.window->form()->cmdHelp->click();
    QCOMPARE(f.processes.starts.size(), 1);
    QCOMPARE(f.processes.starts[0].program, QStringLiteral("xdg-open"));
    QCOMPARE(f.processes.starts[0].arguments, QStringList{help});
    f.window->form()->cmdHelp->click();
    QCOMPARE(f.processes.starts.size(), 2);
    QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(f.window->form()->isVisible());
    f.window->close();
}

void tst_Help::missingHelpFileIsNamed()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    f.window->form()->cmdHelp->click();
    const QString help = f.folders.programFolder() + QStringLiteral("/SSL_Kestrom_Readme.txt");
    const platform::Message missing{QStringLiteral("Could not find ") + help, platform::MessageIcon::Warning, {}};
    QCOMPARE(f.messages.shown, QList<platform::Message>{missing});
    QVERIFY(f.processes.starts.isEmpty());
    f.window->close();
}

void tst_Help::editorThatCannotStartIsSilent()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.folders.writeProgram(QStringLiteral("SSL_Kestrom_Readme.txt"), "help\n");
    f.processes.refuseWith = QStringLiteral("No such file or directory");
    f.window->show();
    f.window->form()->cmdHelp->click();
    QCOMPARE(f.processes.starts.size(), 1);
    QVERIFY(f.messages.shown.isEmpty());
    f.window->close();
}

QTEST_MAIN(tst_Help)
#include "tst_help.moc"
