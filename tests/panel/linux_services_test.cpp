// The Linux services against the real system: files in temporary folders, processes of our
// own under names no other program uses, and HTTP servers on 127.0.0.1.
#include "core/address_discovery.h"
#include "core/gbk.h"
#include "core/panel_limits.h"
#include "os/linux_services.h"
#include "tiny_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Gives a system program a name and folder of the test's own. A process started from the copy runs
// under that file's name, so the tests below can single it out.
QString copyProgram(const QTemporaryDir& dir, const QString& from, const QString& name) {
    const QString path = dir.filePath(name);
    QFile::copy(from, path);
    QFile::setPermissions(path, QFile::permissions(from));
    return path;
}

// The services under test take std::string; this converts to UTF-8, so Chinese names and paths
// survive.
std::string s(const QString& text) { return text.toStdString(); }

// The probe's answer, waited for in the event loop.
template <typename Result, typename Ask>
std::optional<Result> answer(Ask ask) {
    // Stays empty until the callback runs. The function returns nullopt both for an answer given
    // too early, inside the call, and for none at all, so callers only have to check that there is
    // a value.
    std::optional<Result> result;
    ask([&result](Result r) { result = std::move(r); });
    // The answer never comes from inside the call.
    if (result) return std::nullopt;
    // Runs the event loop, without which queued network and process events would not be delivered,
    // and gives up after 20 seconds.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000)) return std::nullopt;
    return result;
}

} // namespace

class LinuxServicesTest : public QObject {
    Q_OBJECT

private slots:
    // Walks through the life of a store: reads and writes before the key exists, creating the key
    // twice, then writing. An empty string is the success answer throughout.
    void settingsKeyMustBeCreatedBeforeWrites() {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/Brasswick/Brasswick.ini");
        IniSettingsStore store(path);
        QCOMPARE(store.value("IpType"), std::nullopt);
        QCOMPARE(store.setValue("IpType", "OutIp"), std::string("Failed to set data for 'IpType'"));
        // The refused write must not create the file, or the key would seem to exist on the next
        // run.
        QVERIFY(!QFile::exists(path));

        QCOMPARE(store.createKey(), std::string());
        QCOMPARE(store.createKey(), std::string()); // nothing changes when it exists
        QCOMPARE(store.setValue("IpType", "OutIp"), std::string());
        QCOMPARE(store.setValue("HideServerProcess", "True"), std::string());
        QCOMPARE(store.setValue("ServerNote", "中文"), std::string());
        // A second store on the same path has to see what the first one wrote, so the values
        // cannot live in the first object alone. The Chinese note checks that the text keeps its
        // encoding on the way.
        const IniSettingsStore reopened(path);
        QCOMPARE(reopened.value("IpType"), std::optional<std::string>("OutIp"));
        QCOMPARE(reopened.value("HideServerProcess"), std::optional<std::string>("True"));
        QCOMPARE(reopened.value("ServerNote"), std::optional<std::string>("中文"));
        QCOMPARE(reopened.value("LookupPageAddress"), std::nullopt);
    }

    void settingsKeyFailureIsReported() {
        QTemporaryDir dir;
        // A plain file stands where the settings path needs a folder. Creating that folder fails
        // whatever rights the user has, so the test also holds when run as root.
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        IniSettingsStore store(dir.filePath("file/Brasswick.ini"));
        QCOMPARE(store.createKey(), std::string("Failed to create key Brasswick"));
    }

    void onlyOneCopyHoldsTheLock() {
        QTemporaryDir dir;
        // The name has a space, brackets and Chinese characters, so whatever the lock derives from
        // it must cope with all of these.
        const std::string name = "Tornhalle2008 [个人版]";
        // Held by pointer so that it can be destroyed in mid-test; its destruction is what
        // releases the lock.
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
        // Four processes are told apart by path: two run the target, one runs a file whose name
        // only begins with the target's, and one runs a file of exactly the same name in another
        // folder. Only the first two may be ended.
        const QString target = copyProgram(dir, sleep, "ZbPanelProbe");
        const QString other = copyProgram(dir, sleep, "ZbPanelProbe.old");
        const QString namesake = copyProgram(elsewhere, sleep, "ZbPanelProbe");
        QProcess a, b, c, d;
        for (QProcess* p : {&a, &b}) p->start(target, {"30"});
        c.start(other, {"30"});
        d.start(namesake, {"30"});
        // Each process must be running before the kill; one that has not started yet could be
        // missed and the result would depend on timing.
        for (QProcess* p : {&a, &b, &c, &d}) QVERIFY(p->waitForStarted(5000));

        // Through a second spelling of the folder: still the same file.
        LinuxProcessControl control(dir.path() + "/.");
        QVERIFY(control.KillProcessByExeName("ZbPanelProbe"));
        for (QProcess* p : {&a, &b}) {
            QVERIFY(p->waitForFinished(5000));
            // QProcess reports death by a signal as CrashExit and, on Unix, gives the signal
            // number as the exit code. SIGTERM, 15 on Linux, shows that the programs were asked to
            // end rather than killed outright.
            QCOMPARE(p->exitStatus(), QProcess::CrashExit);
            QCOMPARE(p->exitCode(), SIGTERM);
        }
        // The others run on (a process that had been signalled would be gone by now).
        QVERIFY(!c.waitForFinished(500));
        QVERIFY(!d.waitForFinished(500));
        // With both targets gone the same call answers false, although the namesake in the other
        // folder is still running: true means that something was ended.
        QVERIFY(!control.KillProcessByExeName("ZbPanelProbe"));
        QVERIFY(!control.KillProcessByExeName("NoSuchProgram"));
        QVERIFY(!control.EnableDebugPrivilege());
        for (QProcess* p : {&c, &d}) {
            // The survivors would sleep on for up to 30 seconds. Waiting for their end keeps them
            // from outliving their QProcess objects and the folders they run from.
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
        // Linux refuses to execute a file that is still open for writing, and closing also flushes
        // the script text. The permission change comes after that.
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

        LinuxProcessControl control(folder);
        control.start(s(program), s(folder), hidden, {});
        const QString marker = QDir(folder).filePath("started.txt");
        // start() does not wait for the program. The shell creates started.txt empty before pwd
        // writes to it, so the test polls for a size above zero and not for mere existence.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(marker).size() > 0, 5000);
        QFile started(marker);
        QVERIFY(started.open(QIODevice::ReadOnly));
        // pwd prints the working directory, so equality proves that the program ran in the folder
        // it was given. trimmed() takes off the line break.
        QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(), folder);
        QVERIFY(!QFile::exists(dir.filePath("pwned")) && !QFile::exists("pwned"));
    }

    // The expected reasons come from strerror(), so they follow the system's own wording for "no
    // such file" and "permission denied" instead of a fixed text.
    void startSaysWhyAProgramCannotBeRun_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "Zembrola" << false << QString(std::strerror(ENOENT));
        QTest::newRow("not executable") << "Zembrola" << true << QString(std::strerror(EACCES));
    }

    void startSaysWhyAProgramCannotBeRun() {
        QFETCH(QString, name);
        QFETCH(bool, made);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString program = dir.filePath(name);
        // The block closes the file before the start is tried. A newly created file has no execute
        // bit, so in this row the permission is the only obstacle.
        if (made) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
        LinuxProcessControl control(dir.path());
        // Both ways of starting have to report the same reason, though they may launch the program
        // differently.
        for (const bool hidden : {true, false})
            QCOMPARE(QString::fromStdString(control.start(s(program), s(dir.path()), hidden, {})),
                     reason);
        // And a program that is there is on its way, with nothing to say.
        QFile file(program);
        // The same path is now made runnable in both rows: created where it was missing, rewritten
        // where it lacked the permission. An empty reason then means success.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        QCOMPARE(QString::fromStdString(control.start(s(program), s(dir.path()), true, {})),
                 QString());
    }

    // A server nobody's terminal shows is watched: its exit code and its last line (GBK, as
    // the server writes to a pipe) come back when it ends.
    void aWatchedServerTellsItsEnd() {
        QTemporaryDir dir;
        const QString program = dir.filePath("Zembrola");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script prints "starting", then the message and an empty line, both ended by CR LF.
        // The reported last line must therefore skip the empty one, drop the CR and turn GBK into
        // UTF-8. The single quotes pass the bytes through the shell untouched, and printf expands
        // \r\n.
        script.write("#!/bin/sh\necho starting\nprintf '" +
                     QByteArray::fromStdString(Gbk::fromUtf8("错误:不能监听端口 27888!")) +
                     "\\r\\n\\r\\n'\nexit 1\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        LinuxProcessControl control(dir.path());
        // answer() hands over its callback as done, which start() takes as its last argument. The
        // check inside covers the launch itself; the end of the server arrives later through the
        // event loop.
        const auto end = answer<ServerEnd>([&](auto done) {
            QCOMPARE(QString::fromStdString(control.start(s(program), s(dir.path()), true, done)),
                     QString());
        });
        QVERIFY(end);
        QCOMPARE(end->exitCode, 1);
        QCOMPARE(QString::fromStdString(end->lastLine), QStringLiteral("错误:不能监听端口 27888!"));
        // The upper bound equals the waiting time of answer(), so a larger figure could not be a
        // true running time.
        QVERIFY(end->ranForMs >= 0 && end->ranForMs < 20000);
    }

    void getFetchesTheBodyWithTheRequestHeaders() {
        const std::string page = Gbk::fromUtf8("您的IP地址是：[127.0.0.1]");
        // The reply has no Content-Length, so the body runs until the connection closes.
        TinyHttpServer server("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" +
                              QByteArray::fromStdString(page));
        LinuxNetProbe probe(5000, 2000);
        const auto result = answer<HttpResult>(
            [&](auto done) { probe.get(s(server.url("/ip")), std::move(done)); });
        QVERIFY(result);
        QVERIFY2(result->ok, result->error.c_str());
        // The body is compared with the GBK bytes as sent: get() delivers it undecoded and leaves
        // the character set to its caller.
        QCOMPARE(result->body, page);
        QVERIFY(server.request.startsWith("GET /ip HTTP/1.1\r\n"));
        // The line breaks on both sides make each pattern match a whole header line and not a part
        // of some longer one.
        QVERIFY(server.request.contains("\r\nAccept: text/html, */*\r\n"));
        QVERIFY(
            server.request.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
    }

    // A page that runs on past the budget is cut there; the address within it is still found.
    void getCutsALongPageAtTheBudget() {
        constexpr std::size_t budget = PanelLimits::LookupPage;
        const QByteArray address =
            QByteArray::fromStdString(Gbk::fromUtf8("<td>您的IP地址是：[127.0.0.2]</td></tr>\n"));
        // The page is 1000 filler bytes, the address line, then twice the budget in further
        // filler. The address lies well inside the part that is kept, while the end lies far
        // beyond it.
        QByteArray page = QByteArray(1000, 'x') + address;
        page += QByteArray(qsizetype(2 * budget), 'y');
        TinyHttpServer server("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page);
        LinuxNetProbe probe(20000, 2000);
        const auto result = answer<HttpResult>(
            [&](auto done) { probe.get(s(server.url("/ip")), std::move(done)); });
        QVERIFY(result);
        QVERIFY2(result->ok, result->error.c_str());
        QCOMPARE(result->body.size(), budget);
        // The size alone would not show which bytes were kept. They must be the first ones of the
        // body, and the response header does not count towards the budget.
        QVERIFY(result->body == page.first(qsizetype(budget)).toStdString());
        QCOMPARE(scrapePublicAddress(result->body), std::optional<std::string>("127.0.0.2"));
    }

    void getFailsWithAMessage_data() {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("listening");
        // This reply carries a body, yet an error status must count as a failure and not be handed
        // on as a page.
        QTest::newRow("error status") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\nnone") << true;
        QTest::newRow("refused") << QByteArray() << false;
    }

    void getFailsWithAMessage() {
        QFETCH(QByteArray, response);
        QFETCH(bool, listening);
        TinyHttpServer server(response);
        // In the refused row the address names a port on which nobody listens, so the connection
        // itself fails and the server object is not contacted.
        const QString url =
            listening ? server.url() : QStringLiteral("http://127.0.0.1:%1/").arg(closedTcpPort());
        LinuxNetProbe probe(5000, 2000);
        const auto result =
            answer<HttpResult>([&](auto done) { probe.get(s(url), std::move(done)); });
        QVERIFY(result);
        QVERIFY(!result->ok);
        QVERIFY(!result->error.empty());
    }

    void silentPageTimesOut() {
        TinyHttpServer silent{QByteArray()};
        // The first number is the time limit that matters here, 300 ms. The check below allows up
        // to 5 seconds, which tolerates a slow machine but still shows that the limit was applied.
        LinuxNetProbe probe(300, 2000);
        QElapsedTimer clock;
        clock.start();
        const auto result =
            answer<HttpResult>([&](auto done) { probe.get(s(silent.url()), std::move(done)); });
        QVERIFY(result);
        QVERIFY(!result->ok);
        QCOMPARE(result->error, std::string("Read timed out."));
        QVERIFY(clock.elapsed() < 5000);
        // The request did arrive, so the time ran out while waiting for the reply and not while
        // connecting.
        QVERIFY(silent.request.startsWith("GET / "));
    }

    void connectivityCheckReachesTheAddress() {
        // A 204 reply has no content, so reaching the address is enough; no page is needed.
        TinyHttpServer server("HTTP/1.0 204 No Content\r\n\r\n");
        LinuxNetProbe probe(5000, 2000);
        QVERIFY(probe.connectedState());
        // Comparing with optional(false) below is stricter than checking for failure: an answer
        // that never came, or came from inside the call, would be nullopt and fail the test.
        const auto reaches = [&](const QString& address) {
            return answer<bool>([&](auto done) { probe.checkConnection(s(address), done); });
        };
        QCOMPARE(reaches(server.url()), std::optional<bool>(true));
        QCOMPARE(reaches(QStringLiteral("http://127.0.0.1:%1/").arg(closedTcpPort())),
                 std::optional<bool>(false));
        // Text that is no address at all also has to be answered through the callback, like a
        // refused connection.
        QCOMPARE(reaches(QStringLiteral("not an address")), std::optional<bool>(false));
    }

    void localAddressesComeFromTheNameAndTheInterfaces() {
        // An address literal resolves without asking any name server.
        LinuxNetProbe probe(5000, 2000, QStringLiteral("127.0.0.1"));
        const LocalAddresses addresses = probe.localAddresses();
        QCOMPARE(addresses.error, std::string());
        QCOMPARE(addresses.resolved, std::vector<std::string>({"127.0.0.1"}));
        // The interface list is searched, not compared as a whole, because the other addresses
        // depend on the machine.
        QVERIFY(std::find(addresses.upInterfaces.begin(), addresses.upInterfaces.end(),
                          "127.0.0.1") != addresses.upInterfaces.end());
    }

    void launcherQuotesItsTarget() {
        QTemporaryDir dir;
        LinuxDesktop desktop;
        const QString link = dir.filePath("Tornhalle[个人版].desktop");
        // The target holds the characters that are special in an Exec line: a space, a dollar
        // sign, a double quote and a percent sign. The comment has a line break, which must become
        // a space because an entry takes one line.
        QVERIFY(desktop.CreateShortcut("/opt/a b/$x\"y%z/Brasswick", s(link), "铜轩工作室\nsite"));
        QFile file(link);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nName=Tornhalle[个人版]\n"));
        QVERIFY(entry.contains("\nComment=铜轩工作室 site\n"));
        // In the file the dollar sign and the quote each follow two backslashes: one escapes the
        // character inside the quoted argument, and the other escapes that backslash in the
        // entry's string value. The percent sign is doubled, since a single one would start a
        // field code.
        QVERIFY2(entry.contains("\nExec=\"/opt/a b/\\\\$x\\\\\"y%%z/Brasswick\"\n"),
                 qPrintable(entry));
        // Desktops may refuse to launch an entry that is not executable.
        QVERIFY(file.permissions() & QFileDevice::ExeOwner);
        // A launcher that cannot be saved is not reported.
        QVERIFY(desktop.CreateShortcut("/x", s(dir.filePath("missing/x.desktop")), "d"));
        // Callers append the file name directly, so the slash belongs to the answer. Folder names
        // other than the desktop's, such as "Personal" here, give an empty string.
        QVERIFY(desktop.GetShellFolder("Desktop").ends_with('/'));
        QCOMPARE(desktop.GetShellFolder("Personal"), std::string());
    }

    // Installed where its user cannot write, the panel keeps its files in the user's data
    // folder and starts it from the package's sample.
    void packagedPanelUsesTheUsersDataFolder() {
        // The temporary folder plays the root of the file system. It is passed as the last
        // argument, so the sample is looked for below it and not in the real /usr/share.
        QTemporaryDir root;
        const QString programs = root.filePath("usr/lib/zembrola");
        QVERIFY(QDir().mkpath(programs));
        QVERIFY(QDir().mkpath(root.filePath("usr/share/zembrola")));
        QFile sample(root.filePath("usr/share/zembrola/zembrola.ini"));
        QVERIFY(sample.open(QIODevice::WriteOnly));
        sample.close();
        // A second sample beside the program exists while the share folder's one is tested, so the
        // result shows which of the two is preferred.
        QFile beside(QDir(programs).filePath("zembrola.ini"));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.close();

        // With true as third argument the program folder serves as data folder as well. No sample
        // is named then, even though both files exist.
        const ProgramLocation own = linuxProgramLocation(programs, programs + "/Brasswick", true,
                                                         root.filePath("data"), root.path());
        QCOMPARE(own.dataFolder, s(programs));
        QCOMPARE(own.sampleConfig, std::string());
        QCOMPARE(own.serverName, std::string("Zembrola"));

        const ProgramLocation installed = linuxProgramLocation(
            programs, programs + "/Brasswick", false, root.filePath("data"), root.path());
        QCOMPARE(installed.folder, s(programs));
        QCOMPARE(installed.dataFolder, s(root.filePath("data/brasswick")));
        QCOMPARE(installed.sampleConfig, s(root.filePath("usr/share/zembrola/zembrola.ini")));

        // Without the share folder, the copy beside the program.
        QVERIFY(sample.remove());
        QCOMPARE(
            linuxProgramLocation(programs, programs + "/Brasswick", false, QString(), root.path())
                .sampleConfig,
            s(QDir(programs).filePath("zembrola.ini")));
    }

    // The server program of a panel installed for every user is shared: its Stop ends only
    // the server running in its own data folder.
    void stopOfASharedProgramEndsOnlyTheOneInItsFolder() {
        QTemporaryDir dir, mine, theirs;
        const QString sleep = QStandardPaths::findExecutable("sleep");
        QVERIFY(!sleep.isEmpty());
        const QString program = copyProgram(dir, sleep, "ZbPanelProbe");
        QProcess a, b;
        // The working directory is what tells the two processes apart, as both run the same file.
        // It has to be set before start() to take effect.
        a.setWorkingDirectory(mine.path());
        b.setWorkingDirectory(theirs.path());
        for (QProcess* p : {&a, &b}) {
            p->start(program, {"30"});
            QVERIFY(p->waitForStarted(5000));
        }
        // The second argument is the data folder, again spelled with "/." so that a plain
        // comparison of path texts would not match.
        LinuxProcessControl control(dir.path(), mine.path() + "/.");
        QVERIFY(control.KillProcessByExeName("ZbPanelProbe"));
        QVERIFY(a.waitForFinished(5000));
        QCOMPARE(a.exitCode(), SIGTERM);
        // The other runs on (a process that had been signalled would be gone by now).
        QVERIFY(!b.waitForFinished(500));
        // The other user's server still runs from the same program file, yet there is nothing left
        // here that this panel may end.
        QVERIFY(!control.KillProcessByExeName("ZbPanelProbe"));
        b.kill();
        b.waitForFinished(5000);
    }
};

QTEST_MAIN(LinuxServicesTest)
#include "linux_services_test.moc"
