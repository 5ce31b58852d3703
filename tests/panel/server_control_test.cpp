// The two service modes writing zembrola.ini, and Start and Stop of the server.
#include "fake_os_services.h"
#include "panel_texts.h"
#include "text_lines.h"
#include "tform1.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Gives an empty array when the file cannot be opened, so callers must check for that before
// comparing. BRASSWICK_TEST_DATA has to be a string literal, because it is joined to "/" at
// compile time.
QByteArray golden(const QString& name) {
    QFile file(QStringLiteral(BRASSWICK_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Base is the palette role behind the text of a line edit. Only pure red counts; any other shade
// reads as not red.
bool isRed(const QLineEdit* field) {
    return field->palette().color(QPalette::Base) == QColor(255, 0, 0);
}

// The name must match the widget's object name exactly, since findChild returns null otherwise and
// the tests use the result directly.
QPushButton* button(const TForm1& form, const char* name) {
    return form.findChild<QPushButton*>(name);
}

QLineEdit* edit(const TForm1& form, const char* name) { return form.findChild<QLineEdit*>(name); }

QStringList logLines(const TForm1& form) {
    return TextLines::lines(*form.findChild<QPlainTextEdit*>("MemoLog"));
}

// A panel after a first start: the key exists, no mode remembered, the clock has ticked.
struct Panel {
    // The order matters. The file must exist before FormCreate, which otherwise ends start-up with
    // an error dialog. TimerNowTimer then supplies the clock text that later log lines carry. The
    // records are cleared last, because start-up itself stops the server and fills the journal,
    // and tests should see only what their own clicks cause. The content "old" lets them tell an
    // untouched file from a rewritten one.
    Panel() {
        os.writeProgramFile("zembrola.ini", "old\r\n");
        form.FormCreate();
        form.TimerNowTimer();
        os.journal.clear();
        os.dialogs.shown.clear();
        os.processes.killed.clear();
    }
    // Must stay declared before form: members are built in declaration order and destroyed in
    // reverse, and form is constructed from os.services().
    FakeOsServices os;
    TForm1 form{os.services()};
};

} // namespace

// Drives a real TForm1 through its buttons, fields and menu, and reads the effects from the fakes:
// the journal for the order of calls, the stored settings, the recorded dialogs and processes, and
// the files in the program folder. Each test builds its own Panel, so no state passes from one to
// the next.
class ServerControlTest : public QObject {
    Q_OBJECT

private slots:
    void modeWritesTheExactFile_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QString>("ipType");
        QTest::addColumn<QString>("redField");
        QTest::addColumn<QString>("normalField");
        QTest::newRow("public") << "ButtonOutIP"
                                << "public_defaults.ini"
                                << "OutIp"
                                << "WaiWangIP"
                                << "NeiWangIP";
        QTest::newRow("lan") << "ButtonInIP"
                             << "lan_defaults.ini"
                             << "InIp"
                             << "NeiWangIP"
                             << "WaiWangIP";
    }

    void modeWritesTheExactFile() {
        QFETCH(QString, button);
        QFETCH(QString, golden);
        QFETCH(QString, ipType);
        QFETCH(QString, redField);
        QFETCH(QString, normalField);
        Panel p;
        // The other mode first, so the colours must swap.
        const char* other = button == "ButtonOutIP" ? "ButtonInIP" : "ButtonOutIP";
        ::button(p.form, other)->click();
        // Proves that the first click really painted its field, so the later check that it is no
        // longer red shows a change.
        QVERIFY(isRed(edit(p.form, qPrintable(normalField))));

        ::button(p.form, qPrintable(button))->click();
        // The leading :: reaches the helper function, because the fetched local string of the same
        // name hides it. The calls to ::button need it for the same reason.
        const QByteArray expected = ::golden(golden);
        // Tells a missing golden file, which reads as empty, apart from a panel that writes the
        // wrong bytes.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(p.os.readProgramFile("zembrola.ini"), expected);
        QCOMPARE(p.os.settings.values.value("IpType"), ipType);
        QVERIFY(isRed(edit(p.form, qPrintable(redField))));
        QVERIFY(!isRed(edit(p.form, qPrintable(normalField))));
        // Both refreshes run, LAN first, whichever the mode.
        const QStringList net = p.os.journal.filter("net.");
        // The pattern skips other net entries. The first pair belongs to the click on the other
        // mode, as the fixture emptied the journal before it; between them the two rows cover both
        // modes.
        QCOMPARE(net.filter(QRegularExpression("^net\\.(local|get)")).mid(0, 2),
                 QStringList({"net.local", "net.get " + PanelTexts::DefaultLookupPageAddress}));
        // Writing a mode touches no server.
        QVERIFY(p.os.journal.filter("process.").isEmpty());
        QVERIFY(p.os.dialogs.shown.empty());
    }

    void emptyPublicAddressIsRefused() {
        Panel p;
        // The look-up itself succeeds, but nothing stands between the label and the closing tag,
        // so the address comes out empty. The page is served as GBK bytes.
        p.os.net.page.body = TextLines::toGbk(QStringLiteral("您的IP地址是：</td>"));
        button(p.form, "ButtonOutIP")->click();
        QCOMPARE(edit(p.form, "WaiWangIP")->text(), QString());
        QCOMPARE(p.os.dialogs.shown.size(), size_t(1));
        QCOMPARE(p.os.dialogs.shown[0].text, QStringLiteral("无法获取公网IP地址."));
        // The refusal comes before any lasting effect: the file, the remembered mode and the
        // colours are all as the fixture left them.
        QCOMPARE(p.os.readProgramFile("zembrola.ini"), QByteArray("old\r\n"));
        QVERIFY(!p.os.settings.values.contains("IpType"));
        QVERIFY(!isRed(edit(p.form, "WaiWangIP")) && !isRed(edit(p.form, "NeiWangIP")));
    }

    void withoutConnectionPublicModeWritesLoopback() {
        Panel p;
        p.os.net.reachable = false;
        button(p.form, "ButtonOutIP")->click();
        const QByteArray written = p.os.readProgramFile("zembrola.ini");
        QVERIFY(written.contains("\r\nPublic=1\r\nIP=127.0.0.1\r\n"));
        QVERIFY(p.os.journal.filter("net.get").isEmpty());
    }

    // The rows follow the order of the steps. ipTypeSet and painted say what was already done when
    // the fault struck: a failed look-up or key leaves both undone, while a failed file write
    // comes after both and undoes neither.
    void failuresStopTheModeWhereTheyHappen_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ipTypeSet");
        QTest::addColumn<bool>("painted");
        QTest::newRow("look-up fails") << "network"
                                       << "Connection refused" << false << false;
        QTest::newRow("key missing") << "key"
                                     << "Failed to set data for 'IpType'" << false << false;
        QTest::newRow("file unwritable") << "file"
                                         << "Cannot create file \"%1\". " << true << true;
    }

    void failuresStopTheModeWhereTheyHappen() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(bool, ipTypeSet);
        QFETCH(bool, painted);
        Panel p;
        if (fault == "network")
            p.os.net.page = HttpResult{false, {}, QStringLiteral("Connection refused")};
        // The key is removed only now, after the fixture's start-up has created it, so that the
        // mode's own write is what fails.
        if (fault == "key") p.os.settings.keyExists = false;
        if (fault == "file") {
            // A folder takes the file's name, so opening it for writing fails whatever rights the
            // test runs with.
            QFile::remove(p.os.programFile("zembrola.ini"));
            QVERIFY(QDir(p.os.folder.path()).mkdir("zembrola.ini"));
        }
        button(p.form, "ButtonOutIP")->click();

        QCOMPARE(p.os.dialogs.shown.size(), size_t(1));
        const QString expected =
            message.contains("%1") ? message.arg(p.os.programFile("zembrola.ini")) : message;
        // Only the beginning is compared, which leaves room for further text after the path.
        QVERIFY2(p.os.dialogs.shown[0].text.startsWith(expected),
                 qPrintable(p.os.dialogs.shown[0].text));
        QCOMPARE(p.os.dialogs.shown[0].icon, Dialogs::Icon::Stop);
        QCOMPARE(p.os.settings.values.value("IpType") == "OutIp", ipTypeSet);
        QCOMPARE(isRed(edit(p.form, "WaiWangIP")), painted);
        // In the file row the path is now a folder, so there is no content to compare.
        if (fault != "file") QCOMPARE(p.os.readProgramFile("zembrola.ini"), QByteArray("old\r\n"));
        // The composed lines stay in view once composing has begun.
        const QStringList composed =
            TextLines::lines(*p.form.findChild<QPlainTextEdit*>("MemoConfigserver"));
        // Composing starts after the look-up but before IpType is stored, so the key row shows
        // Public=1 in the memo although nothing reached the file.
        QCOMPARE(composed.contains("Public=1"), fault != "network");
    }

    void startStopsFirstThenLaunchesFromTheProgramFolder_data() {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("console shown") << false;
        QTest::newRow("console hidden") << true;
    }

    void startStopsFirstThenLaunchesFromTheProgramFolder() {
        QFETCH(bool, hidden);
        Panel p;
        p.form.findChild<QCheckBox*>("CheckBoxHideServerProcess")->setChecked(hidden);
        button(p.form, "ButtonStartServer")->click();

        // Start runs the stop step even when no server is up, so the kill is expected on a first
        // start too.
        QCOMPARE(p.os.journal.filter("process."),
                 QStringList({"process.privilege", "process.kill Zembrola", "process.start"}));
        QCOMPARE(p.os.processes.started.size(), size_t(1));
        QCOMPARE(p.os.processes.started[0].program, p.os.programFile("Zembrola"));
        QCOMPARE(p.os.processes.started[0].folder, p.os.folder.path());
        QCOMPARE(p.os.processes.started[0].hidden, hidden);
        // Start-up has already logged lines of its own, so only the last two are compared. The
        // clock ticked once, in the fixture, which is why both carry the same time.
        QCOMPARE(logLines(p.form).mid(logLines(p.form).size() - 2),
                 QStringList({"系统时间:2008-01-11 09:05:07 关闭服务...",
                              "系统时间:2008-01-11 09:05:07 开启服务..."}));
        QCOMPARE(p.form.findChild<QLabel*>("StatusPanel0")->text(),
                 QStringLiteral("街机联机服务工作状态[开启]..."));
        // The form is never shown here, so isVisible would be false for all its children; isHidden
        // reports the picture's own state.
        QVERIFY(!p.form.findChild<QLabel*>("Image_Start")->isHidden());
        QVERIFY(p.form.findChild<QLabel*>("Image_Stop")->isHidden());
    }

    void stopEndsEveryServerAndSaysSo() {
        Panel p;
        button(p.form, "ButtonStartServer")->click();
        button(p.form, "ButtonStopServer")->click();
        // The first kill comes from Start, which stops before it launches, and the second from
        // Stop.
        QCOMPARE(p.os.processes.killed, QStringList({"Zembrola", "Zembrola"}));
        QCOMPARE(logLines(p.form).last(),
                 QStringLiteral("系统时间:2008-01-11 09:05:07 关闭服务..."));
        QCOMPARE(p.form.findChild<QLabel*>("StatusPanel0")->text(),
                 QStringLiteral("街机联机服务工作状态[关闭]..."));
        QVERIFY(p.form.findChild<QLabel*>("Image_Start")->isHidden());
        QVERIFY(!p.form.findChild<QLabel*>("Image_Stop")->isHidden());
    }

    void everyFieldChangeRunsStop_data() {
        QTest::addColumn<QString>("field");
        for (const char* name : {"Server_Name", "Server_Domain", "Server_Port", "Server_MaxUser",
                                 "Server_Ping", "SerVer_PublicNotice"})
            QTest::newRow(name) << name;
    }

    void everyFieldChangeRunsStop() {
        QFETCH(QString, field);
        Panel p;
        button(p.form, "ButtonStartServer")->click();
        // Drops the kill made by Start, so the single entry expected below can only come from the
        // key press.
        p.os.processes.killed.clear();
        p.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.form));
        // Looked up as a plain QWidget because SerVer_PublicNotice is a text edit while the other
        // fields are line edits.
        QWidget* widget = p.form.findChild<QWidget*>(field);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_7);
        QCOMPARE(p.os.processes.killed, QStringList({"Zembrola"}));
        QVERIFY(logLines(p.form).last().endsWith("关闭服务..."));
        QVERIFY(p.form.findChild<QLabel*>("Image_Start")->isHidden());
        // Other edits do not stop it.
        QWidget* log = p.form.findChild<QWidget*>("WaiWangIP");
        log->setFocus();
        QTest::keyClick(log, Qt::Key_7);
        // Still the one kill from the first key press: typing in WaiWangIP added none.
        QCOMPARE(p.os.processes.killed.size(), 1);
    }

    void closingStopsTheServerButLeavesThePictures() {
        Panel p;
        QSignalSpy closed(&p.form, &TForm1::closed);
        p.form.show();
        button(p.form, "ButtonStartServer")->click();
        p.os.processes.killed.clear();
        // The action is picked by its position, so index 2 must remain the exit entry when the
        // menu changes.
        p.form.findChild<QMenu*>("PopupMenu1")->actions().at(2)->trigger(); // "退出程序"
        QCOMPARE(closed.size(), 1);
        QCOMPARE(p.os.processes.killed, QStringList({"Zembrola"}));
        QVERIFY(logLines(p.form).last().endsWith("关闭服务..."));
        QCOMPARE(p.form.findChild<QLabel*>("StatusPanel0")->text(), PanelTexts::StatusStopped);
        // Closing ends the process and sets the stopped status text, yet the pictures keep showing
        // the started state, unlike after a click on Stop.
        QVERIFY(!p.form.findChild<QLabel*>("Image_Start")->isHidden());
        QVERIFY(p.form.findChild<QLabel*>("Image_Stop")->isHidden());
        QVERIFY(!p.form.isVisible());
    }
};

QTEST_MAIN(ServerControlTest)
#include "server_control_test.moc"
