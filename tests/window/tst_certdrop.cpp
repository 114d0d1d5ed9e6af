/*
 * Sends drag and drop events to a tunnel window's certificate box and checks the text in the box,
 * the recorded message boxes and the value under Config/PEMFILE. A test builds a ShellFixture,
 * makes its files in the temporary program folder, shows the window, wraps the paths with `files`
 * and delivers them with `drop`. The settings are read through a separate QSettings object, so the
 * check does not rest on what the window remembers.
 */
#include "ShellFixture.h"
#include "window/ShellForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <cerrno>

namespace {

const platform::Message rejected{
    QStringLiteral("Only drop .pem files in here to use as client certs"), platform::MessageIcon::Warning, {}};

// An empty file is enough: accepted rows use such files, so a drop is judged by name and kind, not
// by contents.
QString touch(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
    return path;
}

// Drops `data` on the certificate box the way the toolkit delivers a drop, and says whether the
// drag was let in first.
bool drop(QLineEdit* box, QMimeData* data)
{
    // The enter event has to come first: QApplication passes a drop on to the widget that accepted
    // the drag, so without an accepted enter the drop would reach nobody. sendEvent returns after
    // the handlers have run, so callers can check the outcome at once.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &dropped);
    return enter.isAccepted();
}

// The caller owns the result and must keep it until `drop` returns, since the events only borrow
// it. The order of `paths` is kept, which onlyFirstFileCounts relies on.
QMimeData* files(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

} // namespace

class tst_CertDrop : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void dropDecides_data();
    void dropDecides();
    void onlyFirstFileCounts();
    void rejectedDropKeepsEarlierPath();
    void dropWithoutFileIsRejected();
    void acceptedDropIsRememberedWithoutDone();
    void acceptedDropSetsBrokenSettingsAside();
    void acceptedDropThatCannotBeSavedWarns();
};

// QtTest runs this after each test function and each data row. Widgets given to deleteLater go
// only when their deferred delete events are handled, so these are sent by hand before windows are
// looked for.
void tst_CertDrop::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), "a window was left open");
}

// `kind` tells dropDecides what to put at the path: "file" and "readonly" make a file, "folder" a
// directory, and "missing" nothing.
void tst_CertDrop::dropDecides_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lower_case_pem") << "client.pem"
                                    << "file" << true;
    QTest::newRow("upper_case_PEM_kept_as_dropped") << "Client.PEM"
                                                    << "file" << true;
    QTest::newRow("mixed_case_Pem") << "my cert.Pem"
                                    << "file" << true;
    QTest::newRow("read_only_pem") << "ro.pem"
                                   << "readonly" << true;
    QTest::newRow("hidden_pem") << ".hidden.pem"
                                << "file" << true;
    QTest::newRow("backup_copy_after_pem") << "client.pem.bak"
                                           << "file" << false;
    QTest::newRow("folder_named_like_pem") << "x.pem"
                                           << "folder" << false;
    QTest::newRow("pem_that_does_not_exist") << "gone.pem"
                                             << "missing" << false;
    // The full path ends in "/pem": the file exists, but the dot is missing, so it is refused.
    QTest::newRow("name_shorter_than_ending") << "pem"
                                              << "file" << false;
}

void tst_CertDrop::dropDecides()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    ShellFixture f;
    f.folders.writeStandInStunnel();
    const QString path = f.folders.programFolder() + QLatin1Char('/') + name;
    if (kind == QLatin1String("file") || kind == QLatin1String("readonly"))
        touch(path);
    if (kind == QLatin1String("readonly"))
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));

    f.window->show();
    std::unique_ptr<QMimeData> data(files({path}));
    // Expected in refused rows too: the drag is let in whatever the file, and name and kind are
    // judged at the drop.
    QVERIFY(drop(f.window->form()->txtCert, data.get()));
    // Read before the window closes and without Done, so the drop itself must have saved an
    // accepted path. A missing key gives an empty string, which refused rows expect.
    const QString stored = QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/PEMFILE").toString();
    if (accepted) {
        QVERIFY(f.messages.shown.isEmpty());
        QCOMPARE(f.window->form()->txtCert->text(), path);
        QCOMPARE(stored, path);
    } else {
        QCOMPARE(f.messages.shown, QList<platform::Message>{rejected});
        QCOMPARE(f.window->form()->txtCert->text(), QString());
        QCOMPARE(stored, QString());
    }
    f.window->close();
}

// A bad file behind a good one does no harm, and a good file behind a bad one does not help. A
// single message after both drops also shows that the first drop warned of nothing.
void tst_CertDrop::onlyFirstFileCounts()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    const QString good = touch(f.folders.programFolder() + QStringLiteral("/good.pem"));
    const QString other = touch(f.folders.programFolder() + QStringLiteral("/other.pem"));
    const QString bad = touch(f.folders.programFolder() + QStringLiteral("/notes.txt"));
    f.window->show();
    std::unique_ptr<QMimeData> firstGood(files({good, bad}));
    drop(f.window->form()->txtCert, firstGood.get());
    QCOMPARE(f.window->form()->txtCert->text(), good);
    std::unique_ptr<QMimeData> firstBad(files({bad, other}));
    drop(f.window->form()->txtCert, firstBad.get());
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.window->form()->txtCert->text(), good);
    f.window->close();
}

void tst_CertDrop::rejectedDropKeepsEarlierPath()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    const QString good = touch(f.folders.programFolder() + QStringLiteral("/good.pem"));
    f.window->show();
    std::unique_ptr<QMimeData> first(files({good}));
    drop(f.window->form()->txtCert, first.get());
    std::unique_ptr<QMimeData> second(files({f.folders.programFolder() + QStringLiteral("/missing.pem")}));
    drop(f.window->form()->txtCert, second.get());
    QCOMPARE(f.messages.shown, QList<platform::Message>{rejected});
    QCOMPARE(f.window->form()->txtCert->text(), good);
    QCOMPARE(QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/PEMFILE").toString(), good);
    f.window->close();
}

// Neither drop names a local file: the first is plain text that looks like a path, the second a
// URL for which toLocalFile gives an empty string. Both end in .pem, so the ending alone is not
// enough.
void tst_CertDrop::dropWithoutFileIsRejected()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    f.window->show();
    QMimeData text;
    text.setText(QStringLiteral("/some/client.pem"));
    drop(f.window->form()->txtCert, &text);
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.test/client.pem"))});
    drop(f.window->form()->txtCert, &remote);
    QCOMPARE(f.messages.shown, (QList<platform::Message>{rejected, rejected}));
    QCOMPARE(f.window->form()->txtCert->text(), QString());
    f.window->close();
}

void tst_CertDrop::acceptedDropIsRememberedWithoutDone()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    const QString good = touch(f.folders.programFolder() + QStringLiteral("/good.pem"));
    f.window->show();
    std::unique_ptr<QMimeData> data(files({good}));
    drop(f.window->form()->txtCert, data.get());
    f.window->form()->close();
    f.window->show();
    QCOMPARE(f.window->form()->txtCert->text(), good);
    QVERIFY(!f.window->form()->chkClientCert->isChecked()); // the drop never ticks the box
    f.window->close();
}

void tst_CertDrop::acceptedDropSetsBrokenSettingsAside()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    // The length is given because of the zero byte: 9 bytes for the section line, 13 for the key
    // line, the zero byte, 0xff and 7 for " random" make 31. Without it the array would end at 22.
    const QByteArray broken("[Config]\nUsePEMFILE=1\n\x00\xff random", 31);
    QFile file(f.folders.settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(broken);
    file.close();
    const QString good = touch(f.folders.programFolder() + QStringLiteral("/good.pem"));
    f.window->show();
    std::unique_ptr<QMimeData> data(files({good}));
    drop(f.window->form()->txtCert, data.get());
    QCOMPARE(f.window->form()->txtCert->text(), good);

    QFile setAside(f.folders.settingsFile() + QStringLiteral(".broken"));
    QVERIFY(setAside.open(QIODevice::ReadOnly));
    QCOMPARE(setAside.readAll(), broken);
    QCOMPARE(QSettings(f.folders.settingsFile(), QSettings::IniFormat).value("Config/PEMFILE").toString(), good);
    f.window->close();
}

void tst_CertDrop::acceptedDropThatCannotBeSavedWarns()
{
    ShellFixture f;
    f.folders.writeStandInStunnel();
    QVERIFY(QDir().mkpath(f.folders.settingsFile())); // a folder where the file belongs takes no save
    const QString good = touch(f.folders.programFolder() + QStringLiteral("/good.pem"));
    f.window->show();
    std::unique_ptr<QMimeData> data(files({good}));
    drop(f.window->form()->txtCert, data.get());
    QCOMPARE(f.window->form()->txtCert->text(), good); // still used for this showing
    // Opening a folder for writing fails with EISDIR. Building the expected text from that code
    // keeps the test independent of the system's wording.
    const QString failure = QStringLiteral("Could not save the settings to %1: %2")
                                .arg(f.folders.settingsFile(), qt_error_string(EISDIR));
    QCOMPARE(f.messages.shown, (QList<platform::Message>{{failure, platform::MessageIcon::Warning, {}}}));
    f.window->close();
}

QTEST_MAIN(tst_CertDrop)
#include "tst_certdrop.moc"
