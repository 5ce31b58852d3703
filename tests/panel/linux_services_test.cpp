// The Linux services against the real system: files in temporary folders, processes of our
// own under names no other program uses, and HTTP servers on 127.0.0.1.
#include "os/linux_services.h"
#include "text_lines.h"
#include "tiny_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <memory>

namespace {

QString copyProgram(const QTemporaryDir& dir, const QString& from, const QString& name) {
    const QString path = dir.filePath(name);
    QFile::copy(from, path);
    QFile::setPermissions(path, QFile::permissions(from));
    return path;
}

} // namespace

class LinuxServicesTest : public QObject {
    Q_OBJECT

private slots:
    void settingsKeyMustBeCreatedBeforeWrites() {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/Brasswick/Brasswick.ini");
        IniSettingsStore store(path);
        QCOMPARE(store.value("IpType"), std::nullopt);
        QCOMPARE(store.setValue("IpType", "OutIp"),
                 QStringLiteral("Failed to set data for 'IpType'"));
        QVERIFY(!QFile::exists(path));

        QCOMPARE(store.createKey(), QString());
        QCOMPARE(store.createKey(), QString()); // nothing changes when it exists
        QCOMPARE(store.setValue("IpType", "OutIp"), QString());
        QCOMPARE(store.setValue("HideServerProcess", "True"), QString());
        const IniSettingsStore reopened(path);
        QCOMPARE(reopened.value("IpType"), std::optional<QString>("OutIp"));
        QCOMPARE(reopened.value("HideServerProcess"), std::optional<QString>("True"));
        QCOMPARE(reopened.value("LookupPageAddress"), std::nullopt);
    }

    void settingsKeyFailureIsReported() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        IniSettingsStore store(dir.filePath("file/Brasswick.ini"));
        QCOMPARE(store.createKey(), QStringLiteral("Failed to create key Brasswick"));
    }

    void onlyOneCopyHoldsTheLock() {
        QTemporaryDir dir;
        const QString name = QStringLiteral("Tornhalle2008 [个人版]");
        auto first = std::make_unique<LockFileInstanceLock>(dir.path());
        LockFileInstanceLock second(dir.path());
        QVERIFY(first->acquire(name));
        QVERIFY(!second.acquire(name));
        first.reset();
        QVERIFY(second.acquire(name));
        // A lock that cannot be made at all does not keep the panel from running.
        LockFileInstanceLock nowhere(dir.filePath("no/such/folder"));
        QVERIFY(nowhere.acquire(name));
    }

    void stopEndsOnlyTheProgramInThePanelsFolder() {
        // The panel's folder, and another holding a server of the same name (a service, or
        // another user's copy), which must run on.
        QTemporaryDir dir, elsewhere;
        const QString sleep = QStandardPaths::findExecutable("sleep");
        QVERIFY(!sleep.isEmpty());
        const QString target = copyProgram(dir, sleep, "ZbPanelProbe");
        const QString other = copyProgram(dir, sleep, "ZbPanelProbe.old");
        const QString namesake = copyProgram(elsewhere, sleep, "ZbPanelProbe");
        QProcess a, b, c, d;
        for (QProcess* p : {&a, &b}) p->start(target, {"30"});
        c.start(other, {"30"});
        d.start(namesake, {"30"});
        for (QProcess* p : {&a, &b, &c, &d}) QVERIFY(p->waitForStarted(5000));

        // Through a second spelling of the folder: still the same file.
        LinuxProcessControl control(dir.path() + "/.");
        QVERIFY(control.KillProcessByExeName("ZbPanelProbe"));
        for (QProcess* p : {&a, &b}) {
            QVERIFY(p->waitForFinished(5000));
            QCOMPARE(p->exitStatus(), QProcess::CrashExit);
            QCOMPARE(p->exitCode(), SIGTERM);
        }
        QCOMPARE(c.state(), QProcess::Running);
        QCOMPARE(d.state(), QProcess::Running);
        QVERIFY(!control.KillProcessByExeName("ZbPanelProbe"));
        QVERIFY(!control.KillProcessByExeName("NoSuchProgram"));
        QVERIFY(!control.EnableDebugPrivilege());
        for (QProcess* p : {&c, &d}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    void startRunsTheProgramInItsFolderWithoutAShell_data() {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("hidden") << true;
        QTest::newRow("shown, no display") << false;
    }

    void startRunsTheProgramInItsFolderWithoutAShell() {
        QFETCH(bool, hidden);
        QTemporaryDir dir;
        // A folder name that a shell would run a command from.
        const QString folder = dir.filePath("a b;$(touch pwned)");
        QVERIFY(QDir().mkpath(folder));
        const QString program = QDir(folder).filePath("probe");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\npwd > started.txt\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

        LinuxProcessControl control(folder);
        control.start(program, folder, hidden);
        const QString marker = QDir(folder).filePath("started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile(marker).size() > 0, 5000);
        QFile started(marker);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(), folder);
        QVERIFY(!QFile::exists(dir.filePath("pwned")) && !QFile::exists("pwned"));
    }

    void getFetchesTheBodyWithTheRequestHeaders() {
        const QByteArray page = TextLines::toGbk(QStringLiteral("您的IP地址是：[127.0.0.1]"));
        TinyHttpServer server("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page);
        LinuxNetProbe probe(5000, 2000);
        const HttpResult result = probe.get(server.url("/ip"));
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, page);
        QVERIFY(server.request.startsWith("GET /ip HTTP/1.1\r\n"));
        QVERIFY(server.request.contains("\r\nAccept: text/html, */*\r\n"));
        QVERIFY(
            server.request.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
    }

    void getFailsWithAMessage_data() {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("listening");
        QTest::newRow("error status") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\nnone") << true;
        QTest::newRow("refused") << QByteArray() << false;
    }

    void getFailsWithAMessage() {
        QFETCH(QByteArray, response);
        QFETCH(bool, listening);
        TinyHttpServer server(response);
        const QString url =
            listening ? server.url() : QStringLiteral("http://127.0.0.1:%1/").arg(closedTcpPort());
        LinuxNetProbe probe(5000, 2000);
        const HttpResult result = probe.get(url);
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
    }

    void silentPageTimesOut() {
        TinyHttpServer silent{QByteArray()};
        LinuxNetProbe probe(300, 2000);
        QElapsedTimer clock;
        clock.start();
        const HttpResult result = probe.get(silent.url());
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Read timed out."));
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(silent.request.startsWith("GET / "));
    }

    void connectivityCheckReachesTheAddress() {
        TinyHttpServer server("HTTP/1.0 204 No Content\r\n\r\n");
        LinuxNetProbe probe(5000, 2000);
        QVERIFY(probe.connectedState());
        QVERIFY(probe.checkConnection(server.url()));
        QVERIFY(
            !probe.checkConnection(QStringLiteral("http://127.0.0.1:%1/").arg(closedTcpPort())));
        QVERIFY(!probe.checkConnection(QStringLiteral("not an address")));
    }

    void localAddressesComeFromTheNameAndTheInterfaces() {
        // An address literal resolves without asking any name server.
        LinuxNetProbe probe(5000, 2000, QStringLiteral("127.0.0.1"));
        const LocalAddresses addresses = probe.localAddresses();
        QCOMPARE(addresses.error, QString());
        QCOMPARE(addresses.resolved, QStringList({"127.0.0.1"}));
        QVERIFY(addresses.upInterfaces.contains("127.0.0.1"));
    }

    void launcherQuotesItsTarget() {
        QTemporaryDir dir;
        LinuxDesktop desktop;
        const QString link = dir.filePath("Tornhalle[个人版].desktop");
        QVERIFY(desktop.CreateShortcut("/opt/a b/$x\"y%z/Brasswick", link, "铜轩工作室\nsite"));
        QFile file(link);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nName=Tornhalle[个人版]\n"));
        QVERIFY(entry.contains("\nComment=铜轩工作室 site\n"));
        QVERIFY2(entry.contains("\nExec=\"/opt/a b/\\\\$x\\\\\"y%%z/Brasswick\"\n"),
                 qPrintable(entry));
        QVERIFY(file.permissions() & QFileDevice::ExeOwner);
        // A launcher that cannot be saved is not reported.
        QVERIFY(desktop.CreateShortcut("/x", dir.filePath("missing/x.desktop"), "d"));
        QVERIFY(desktop.GetShellFolder("Desktop").endsWith('/'));
        QCOMPARE(desktop.GetShellFolder("Personal"), QString());
    }

    void taskbarButtonGoesWithTheToolFlag() {
        LinuxDesktop desktop;
        QWidget window;
        desktop.hideTaskbarButton(window);
        QCOMPARE(window.windowType(), Qt::Tool);
    }

    void trayIsHarmlessWithoutANotificationArea() {
        SystemTray tray;
        QVERIFY(!tray.isAvailable()); // offscreen has none
        QMenu menu;
        bool clicked = false;
        tray.show("tip", QIcon(), &menu, [&] { clicked = true; });
        tray.showBalloon("t", "x", 10);
        tray.remove();
        QVERIFY(!clicked);
    }
};

QTEST_MAIN(LinuxServicesTest)
#include "linux_services_test.moc"
