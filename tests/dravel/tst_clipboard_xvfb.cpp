// The address on the clipboard after Dravel has ended, on a real X server of the test's own (Xvfb).
// No clipboard manager runs there unless a test starts one, so only the serving copy can keep it.
#include "ClipboardServer.h"
#include "LocalTarget.h"
#include "XvfbFixtures.h"

#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

class tst_ClipboardXvfb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void addressOutlivesDravel_data();
    void addressOutlivesDravel();
    void longAddressOutlivesDravel();
    void exitNotHeldBySilentClipboardManager();
    void servingCopyClosesInheritedDescriptors();

private:
    void pressDone(QProcess& shell, const QString& dravel, const QString& typed,
                   const QStringList& keysBeforeDone = {}) const;
    bool pressDoneUntilFinished(QProcess& shell, const DravelFolder& folder, const QString& typed,
                                const QStringList& keysBeforeDone, int boundMs) const;
    QProcessEnvironment x11Environment() const;
    QByteArray clipboardText() const;
    bool xdotool(const QStringList& arguments, QByteArray* output = nullptr) const;

    XvfbServer xvfb_;
};

void tst_ClipboardXvfb::initTestCase()
{
    const QStringList tools{"Xvfb", "xclip", "xdotool", "python3"};
    for (const QString& tool : tools)
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), qPrintable(tool + " is missing (scripts/setup.sh)"));
    QVERIFY2(xvfb_.start(), "Xvfb did not start");
}

// Built on every use: TestFolders points XDG_CONFIG_HOME at its own folder for the test's programs.
QProcessEnvironment tst_ClipboardXvfb::x11Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), xvfb_.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return environment;
}

QByteArray tst_ClipboardXvfb::clipboardText() const
{
    return runTool(QStringLiteral("xclip"), QStringList{"-o", "-selection", "clipboard"}, x11Environment()).output;
}

bool tst_ClipboardXvfb::xdotool(const QStringList& arguments, QByteArray* output) const
{
    const ToolRun run = runTool(QStringLiteral("xdotool"), arguments, x11Environment());
    if (output)
        *output = run.output;
    return run.finished && run.exitCode == 0;
}

// Starts `dravel` the way a script takes a program's output, so that the shell gets it back only once
// nothing holds it any more; types `typed` into the URL box, presses the keys given, then Done.
void tst_ClipboardXvfb::pressDone(QProcess& shell, const QString& dravel, const QString& typed,
                                  const QStringList& keysBeforeDone) const
{
    shell.setProcessEnvironment(x11Environment());
    shell.start(QStringLiteral("sh"), QStringList{"-c", R"(out=$("$0"); echo "status=$? out=$out")", dravel});
    QVERIFY(shell.waitForStarted());
    QByteArray windows;
    QVERIFY2(xdotool(QStringList{"search", "--sync", "--onlyvisible", "--class", "Dravel"}, &windows),
             "no Dravel window appeared");
    const QString window = QString::fromLatin1(windows.split('\n').first());
    QVERIFY(xdotool(QStringList{"windowfocus", "--sync", window}));
    if (!typed.isEmpty())
        QVERIFY(xdotool(QStringList{"type", "--delay", "20", typed}));
    QVERIFY(xdotool(QStringList{"key"} + keysBeforeDone + QStringList{"Tab", "space"}));
}

// Presses Done as pressDone() does and waits up to `boundMs` for the shell to get its output back. Other
// programs on this machine may take the port the window chose before Done comes; the window then says so,
// stays open and starts no tunnel. Such a run is stopped and tried again, twice at most.
bool tst_ClipboardXvfb::pressDoneUntilFinished(QProcess& shell, const DravelFolder& folder, const QString& typed,
                                               const QStringList& keysBeforeDone, int boundMs) const
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        pressDone(shell, folder.program(), typed, keysBeforeDone);
        if (QTest::currentTestFailed())
            return false;
        if (shell.waitForFinished(boundMs))
            return true;
        if (folder.listenPort() != 0)
            return false; // a tunnel was started: what keeps the shell waiting is Dravel's own
        folder.startOver();
        shell.waitForFinished(toolBoundMs);
    }
    return false;
}

void tst_ClipboardXvfb::addressOutlivesDravel_data()
{
    QTest::addColumn<bool>("takerClears");
    QTest::addColumn<QByteArray>("clipboardAfter");

    QTest::newRow("another_program_sets_the_clipboard") << false << QByteArray("other");
    // The selection is left without owner first: the way Dravel itself replaces a copy's address.
    QTest::newRow("another_program_clears_the_clipboard") << true << QByteArray();
}

void tst_ClipboardXvfb::addressOutlivesDravel()
{
    QFETCH(bool, takerClears);
    QFETCH(QByteArray, clipboardAfter);

    DravelFolder folder;
    QVERIFY(folder.copied());
    LocalTarget target;

    QProcess shell;
    const bool finished = pressDoneUntilFinished(shell, folder, target.address(), {}, 5000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(finished, "the shell was still waiting 5 s after Done");
    QCOMPARE(shell.readAllStandardOutput(), QByteArray("status=0 out=\n"));

    const QByteArray address = folder.localAddress();
    QVERIFY2(folder.listenPort() >= 1030 && folder.listenPort() <= 1230, address.constData());
    QCOMPARE(clipboardText(), address);
    const QList<qint64> copies = processesOf(folder.executable());
    QCOMPARE(copies.size(), 1);
    const qint64 copy = copies.first();
    for (int fd = 0; fd <= 2; ++fd)
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(copy).arg(fd)), QStringLiteral("/dev/null"));
    QVERIFY2(!procFile(copy, QStringLiteral("cmdline")).contains(address), "the address is on the command line");
    QVERIFY2(!procFile(copy, QStringLiteral("environ")).contains(address), "the address is in the environment");
    QVERIFY2(statFields(copy).value(3) != QByteArray::number(::getsid(0)), "the copy is in the starter's session");

    QProcess taker;
    taker.setProcessEnvironment(x11Environment());
    if (takerClears) {
        taker.start(QStringLiteral(CLEAR_CLIPBOARD_PROGRAM), QStringList{});
        QVERIFY(taker.waitForFinished(toolBoundMs));
    } else {
        // In the foreground, so that it stays our child and is stopped below.
        taker.start(QStringLiteral("xclip"), QStringList{"-quiet", "-selection", "clipboard", "-i"});
        QVERIFY(taker.waitForStarted());
        taker.write(clipboardAfter);
        taker.closeWriteChannel();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(hasEnded(copy), "the serving copy still ran a second after losing the clipboard", 1000);
    QCOMPARE(clipboardText(), clipboardAfter);
    taker.kill();
    taker.waitForFinished();
}

// Far longer than the environment or a command line can carry (128 kB at most for one string).
void tst_ClipboardXvfb::longAddressOutlivesDravel()
{
    DravelFolder folder;
    QVERIFY(folder.copied());
    LocalTarget target;
    // The host typed, then the path pasted as lines, which the URL box joins: a few hundred kB.
    QByteArrayList lines;
    for (int i = 0; i < 300; ++i)
        lines << "q" + QByteArray::number(i) + '=' + QByteArray(1000, char('a' + i % 26));
    const QByteArray pasted = '/' + lines.join('\n');
    const QByteArray path = '/' + lines.join();
    QVERIFY(path.size() > 300000);

    // Offered by another program, in the foreground so that it stays our child; it ends once Dravel
    // takes the clipboard.
    QProcess offer;
    offer.setProcessEnvironment(x11Environment());
    offer.start(QStringLiteral("xclip"), QStringList{"-quiet", "-selection", "clipboard", "-i"});
    QVERIFY(offer.waitForStarted());
    offer.write(pasted);
    offer.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(clipboardText() == pasted, 5000);

    QProcess shell;
    const bool finished = pressDoneUntilFinished(shell, folder, target.address(), {"ctrl+v"}, 10000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(finished, "the shell was still waiting 10 s after Done");
    QCOMPARE(shell.readAllStandardOutput(), QByteArray("status=0 out=\n"));

    const QByteArray kept = clipboardText();
    const QByteArray address = folder.localAddress(path);
    QVERIFY2(kept == address,
             qPrintable(QStringLiteral("%1 bytes on the clipboard, %2 expected, beginning %3")
                            .arg(kept.size())
                            .arg(address.size())
                            .arg(QString::fromUtf8(kept.left(60)))));
    QCOMPARE(processesOf(folder.executable()).size(), 1);
    QVERIFY(offer.waitForFinished(toolBoundMs));
}

// Qt hands what a program still owns at exit to a clipboard manager and waits up to 5 s for one that
// never answers. Text selected in the URL box is owned too (the primary selection).
void tst_ClipboardXvfb::exitNotHeldBySilentClipboardManager()
{
    DravelFolder folder;
    QVERIFY(folder.copied());
    LocalTarget target;
    QProcess manager;
    manager.setProcessEnvironment(x11Environment());
    manager.start(QStringLiteral(SILENT_CLIPBOARD_MANAGER), QStringList{});
    QVERIFY(manager.waitForReadyRead(toolBoundMs));
    QCOMPARE(manager.readLine(), QByteArray("owning\n"));

    QProcess shell;
    const bool finished = pressDoneUntilFinished(shell, folder, target.address(), {"ctrl+a"}, 3500);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(finished, "Dravel waited for the clipboard manager");
    QCOMPARE(clipboardText(), folder.localAddress());
    QCOMPARE(processesOf(folder.executable()).size(), 1);
    manager.kill();
    manager.waitForFinished();
}

void tst_ClipboardXvfb::servingCopyClosesInheritedDescriptors()
{
    DravelFolder folder;
    QVERIFY(folder.copied());
    const QString dravel = folder.program();
    QTemporaryFile marker;
    QVERIFY(marker.open());
    const QString markerPath = QFileInfo(marker.fileName()).canonicalFilePath();
    const QString withDescriptor7 = QStringLiteral(R"(exec 7>>"$1"; exec "$0")");

    // The shell really hands descriptor 7 on to the program it runs.
    const QStringList readsDescriptor7{"-c", R"(exec 7>>"$1"; exec readlink /proc/self/fd/7)", "sh", markerPath};
    QCOMPARE(runTool(QStringLiteral("sh"), readsDescriptor7, QProcessEnvironment::systemEnvironment()).output.trimmed(),
             markerPath.toUtf8());

    const QByteArray text("http://127.0.0.1:1031/inherited");
    QProcessEnvironment environment = x11Environment();
    environment.insert(QString::fromLatin1(clipboardServerVariable), QStringLiteral("1"));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.start(QStringLiteral("sh"), QStringList{"-c", withDescriptor7, dravel, markerPath});
    QVERIFY(copy.waitForStarted());
    copy.write(text);
    copy.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), text, 5000);

    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(copy.processId()));
    const QStringList open = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY(!open.isEmpty());
    for (const QString& fd : open)
        QVERIFY2(QFile::symLinkTarget(descriptors.filePath(fd)) != markerPath, "an inherited descriptor is still open");
    copy.kill();
    copy.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_ClipboardXvfb)
#include "tst_clipboard_xvfb.moc"
