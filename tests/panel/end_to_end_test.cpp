// The panel with its real services against the real server: public mode against a local
// look-up page, Start until the server answers on the configured port, Stop until it is gone.
// Only the desktop is a fake and the message boxes are kept, so nothing modal opens.
#include "core/gbk.h"
#include "core/panel_log.h"
#include "core/text_lines.h"
#include "fake_os_services.h"
#include "os/linux_services.h"
#include "panel_qt_window.h"
#include "tiny_http_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

namespace {

// A port free for both UDP and TCP, as the server opens its status page on the same number.
quint16 freeServerPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, 0)) continue;
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::Any, udp.localPort())) return udp.localPort();
    }
    return 0;
}

bool answersPing(quint16 port) {
    QUdpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(QByteArray("PING", 5));
    if (!socket.waitForReadyRead(200)) return false;
    QByteArray reply(64, '\0');
    reply.resize(socket.read(reply.data(), reply.size()));
    return reply == QByteArray("PONG", 5);
}

// Processes started from folder whose executable is called name: the servers of this test.
QList<qint64> serversIn(const QString& folder, const QString& name) {
    QList<qint64> pids;
    const QDir proc("/proc");
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric) continue;
        const QString exe = QFileInfo(proc.filePath(entry + "/exe")).symLinkTarget();
        const QString cwd = QFileInfo(proc.filePath(entry + "/cwd")).symLinkTarget();
        if (QFileInfo(exe).fileName() == name && cwd == QFileInfo(folder).canonicalFilePath())
            pids << pid;
    }
    return pids;
}

bool hasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    // A zombie has ended; only its parent has not collected it yet.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// Ends, by their process ids, whatever servers of this test are still running.
struct ServerGuard {
    QString folder;
    ~ServerGuard() {
        for (qint64 pid : serversIn(folder, "Zembrola")) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void panelStartsAndStopsTheRealServer() {
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString server = QDir(folder).filePath("Zembrola");
        QVERIFY(QFile::copy(ZEMBROLA_SERVER_PROGRAM, server));
        QFile::setPermissions(server, QFile::permissions(ZEMBROLA_SERVER_PROGRAM));
        ServerGuard guard{folder};
        {
            QFile config(QDir(folder).filePath("zembrola.ini"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("ServerName=before\r\n");
        }
        const quint16 port = freeServerPort();
        QVERIFY(port != 0);

        TinyHttpServer lookup("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n" +
                              QByteArray::fromStdString(Gbk::fromUtf8(
                                  "<table><tr><td>您的IP地址是：[198.51.100.77]</td></tr>")));
        const QString settingsPath = QDir(folder).filePath("settings/Brasswick.ini");
        {
            QDir().mkpath(QFileInfo(settingsPath).path());
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue("LookupPageAddress", lookup.url("/ip"));
            settings.setValue("ConnectivityCheckAddress", lookup.url("/"));
            settings.setValue("HideServerProcess", "True");
        }

        IniSettingsStore store(settingsPath);
        LockFileInstanceLock lock(folder);
        LinuxProcessControl processes(folder);
        // The LAN address comes from an address literal, so no name server is asked.
        LinuxNetProbe net(10000, 2000, QStringLiteral("127.0.0.1"));
        LocalSystemClock clock;
        FakeOsServices fakes;
        PanelQtWindow form(
            OsServices{store, lock, processes, fakes.desktop, net, clock,
                       ProgramLocation{folder.toStdString(),
                                       QDir(folder).filePath("Brasswick").toStdString(),
                                       "Zembrola",
                                       folder.toStdString(),
                                       {}}});
        QStringList messages;
        form.setMessageHandler([&](const std::string& text, const std::string&, MessageIcon) {
            messages << QString::fromStdString(text);
        });
        QVERIFY(form.core().FormCreate());
        // The rest of start-up waits for the look-up page.
        auto* publicAddress = form.findChild<QLineEdit*>("WaiWangIP");
        QTRY_COMPARE_WITH_TIMEOUT(publicAddress->text(), QStringLiteral("198.51.100.77"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!form.core().busy(), 20000);

        form.findChild<QLineEdit*>("Server_Port")->setText(QString::number(port));
        form.findChild<QPushButton*>("ButtonOutIP")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.core().busy(), 20000);
        QCOMPARE(messages, QStringList());
        QFile config(QDir(folder).filePath("zembrola.ini"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray ini = config.readAll();
        QVERIFY(ini.contains("\r\nPublic=1\r\nIP=198.51.100.77\r\n"));
        QVERIFY(ini.contains("\r\nPort=" + QByteArray::number(port) + "\r\n"));

        form.findChild<QPushButton*>("ButtonStartServer")->click();
        bool answered = false;
        for (QDeadlineTimer deadline(20000); !answered && !deadline.hasExpired();)
            answered = answersPing(port);
        QVERIFY2(answered, "the server never answered PING on its port");
        const QList<qint64> running = serversIn(folder, "Zembrola");
        QCOMPARE(running.size(), 1);

        form.findChild<QPushButton*>("ButtonStopServer")->click();
        QTRY_VERIFY_WITH_TIMEOUT(hasEnded(running.first()), 10000);
        QVERIFY(!answersPing(port));

        QFile log(QDir(folder).filePath(
            QString::fromStdString(logFileName(clock.now(), clock.shortDateFormat()))));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QStringList lines;
        for (const std::string& line : TextLines::decodeLines(log.readAll().toStdString()))
            lines << QString::fromStdString(line);
        // The clock part is empty while the clock has not ticked yet.
        const qsizetype started =
            lines.lastIndexOf(QRegularExpression("^(系统时间:\\S+ \\S+)? 开启服务\\.\\.\\.$"));
        const qsizetype stopped =
            lines.lastIndexOf(QRegularExpression("^(系统时间:\\S+ \\S+)? 关闭服务\\.\\.\\.$"));
        QVERIFY2(started >= 0 && stopped > started, qPrintable(lines.join('\n')));
    }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
