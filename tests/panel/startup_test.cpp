// Start-up: its order, its failure paths, the defaults it puts in and the help text.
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
#include <QRegularExpression>
#include <QTest>

namespace {

// A file as an operator may have left it: LF breaks, a comment, own values.
const QByteArray kOperatorsFile =
    "; kept by hand\nServerName=Mine\nPort=28000\nMaxUsers=12\nMaxPing=150\n"
    "Location=\xC9\xCF\xBA\xA3\nMotdLine=first\nMotdLine=\nMotdLine=third";

// Matches a whole entry and gives its first position, or -1 when absent; the order test therefore
// checks for -1 before it compares positions.
qsizetype at(const QStringList& journal, const QString& entry) { return journal.indexOf(entry); }

QStringList memo(const TForm1& form, const char* name) {
    return TextLines::lines(*form.findChild<QPlainTextEdit*>(name));
}

} // namespace

// Runs FormCreate against fake services and judges it by the journal, in which the fakes note
// calls in order, and by the files, fields and dialogs left behind. Tests put the configuration
// file, stored settings and faults in place before FormCreate, since it reads them as it goes. Two
// tests deliberately look at the form without it or before it, to separate what the constructor
// and FillDefaults do from what start-up adds.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void startUpRunsInOrder() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", "Port=1\n");
        // With both values stored, start-up has a mode to apply again and a box to tick, and each
        // action writes its value back. That is why the list below expects a write after each
        // read.
        os.settings.values["IpType"] = "OutIp";
        os.settings.values["HideServerProcess"] = "True";
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());

        const QStringList& j = os.journal;
        // Most entries use their first position. The two net entries use their last, because
        // applying the remembered mode already refreshes the addresses once, before
        // HideServerProcess is read; the final refresh is the one that must come after it.
        const QList<qsizetype> order = {
            at(j, "lock " + PanelTexts::Title),
            at(j, "taskbar.hide"),
            at(j, "tray.show"),
            at(j, "shortcut"),
            at(j, "process.kill Zembrola"), // FillDefaults changes the fields
            at(j, "settings.createKey"),
            at(j, "settings.read IpType"),
            at(j, "settings.write IpType=OutIp"),
            at(j, "settings.read HideServerProcess"),
            at(j, "settings.write HideServerProcess=True"),
            j.lastIndexOf("net.local"),
            j.lastIndexOf("net.get " + PanelTexts::DefaultLookupPageAddress),
            at(j, "tray.balloon"),
        };
        for (qsizetype i = 0; i < order.size(); ++i) {
            // A missing entry has position -1 and would slip through the comparison below if it
            // came first, so presence is checked separately.
            QVERIFY2(order[i] >= 0, qPrintable(QString::number(i)));
            if (i > 0) QVERIFY2(order[i - 1] < order[i], qPrintable(j.join('\n')));
        }
        QCOMPARE(j.filter("net.local").size(), 2); // the mode action's refresh, then step 11
        QCOMPARE(os.tray.toolTip, PanelTexts::TrayToolTip);
        QCOMPARE(os.tray.balloons,
                 QStringList({"提示:|Tornhalle系统[个人版]初始化完成...\r.|10000"}));
        QVERIFY(form.findChild<QCheckBox*>("CheckBoxHideServerProcess")->isChecked());
        QCOMPARE(form.findChild<QLineEdit*>("WaiWangIP")->text(), QStringLiteral("203.0.113.7"));
        // The backup holds the settings from before the mode rewrote the file, with the LF turned
        // into CRLF.
        QCOMPARE(os.readProgramFile("zembrola.ini.bak"), QByteArray("Port=1\r\n"));
        // Port=1 went from the file into the field and back out, so applying the mode kept it
        // instead of writing the default port.
        QVERIFY(os.readProgramFile("zembrola.ini").contains("\r\nPort=1\r\n"));
        QVERIFY(os.readProgramFile("zembrola.ini").contains("\r\nPublic=1\r\n"));
        QVERIFY(os.dialogs.shown.empty());
    }

    void secondCopyEndsBeforeTouchingAnything() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", "Port=1\r\n");
        os.lock.heldElsewhere = true;
        TForm1 form(os.services());
        // False is the result when the lock is held by another copy; a start-up that fails at a
        // later step still returns true.
        QVERIFY(!form.FormCreate());
        QCOMPARE(os.dialogs.shown.size(), size_t(1));
        QCOMPARE(os.dialogs.shown[0].text, QStringLiteral("程序已经运行！"));
        QCOMPARE(os.dialogs.shown[0].caption, QStringLiteral("提示"));
        QCOMPARE(os.dialogs.shown[0].icon, Dialogs::Icon::Exclamation);
        // The whole journal is compared, so a single extra call before the lock check would fail
        // the test.
        QCOMPARE(os.journal, QStringList({"lock " + PanelTexts::Title, "dialog 程序已经运行！"}));
        // The listing also proves that no backup was made, although a readable configuration file
        // was there.
        QCOMPARE(QDir(os.folder.path()).entryList(QDir::Files), QStringList({"zembrola.ini"}));
    }

    // Each failing step ends start-up there; what came before stays done.
    void failingStepsEndStartUp_data() {
        QTest::addColumn<bool>("configPresent");
        QTest::addColumn<bool>("keyRefused");
        QTest::addColumn<bool>("pageFails");
        QTest::addColumn<bool>("hideRefused");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("lastEntry");
        // With configPresent false the file is never written, so reading it fails. That step
        // follows the shortcut and precedes the creation of the key.
        QTest::newRow("zembrola.ini unreadable")
            << false << false << false << false << "Cannot open file \"%1\". "
            << "shortcut";
        QTest::newRow("key cannot be created")
            << true << true << false << false << "Failed to create key Brasswick"
            << "settings.createKey";
        QTest::newRow("look-up fails in the remembered mode")
            << true << false << true << false << "Connection refused"
            << "net.get " + PanelTexts::DefaultLookupPageAddress;
        // The look-up succeeds in this row, so the remembered mode completes and the fault strikes
        // only when ticking the box tries to store its value.
        QTest::newRow("check box value cannot be written")
            << true << false << false << true << "Failed to set data for 'HideServerProcess'"
            << "settings.refused HideServerProcess";
    }

    void failingStepsEndStartUp() {
        QFETCH(bool, configPresent);
        QFETCH(bool, keyRefused);
        QFETCH(bool, pageFails);
        QFETCH(bool, hideRefused);
        QFETCH(QString, message);
        QFETCH(QString, lastEntry);
        FakeOsServices os;
        if (configPresent) os.writeProgramFile("zembrola.ini", "Port=1\r\n");
        os.settings.refuseCreate = keyRefused;
        // Both values are stored in every row, so that each later step would have work to do and
        // its absence from the journal means something.
        os.settings.values["IpType"] = "OutIp";
        os.settings.values["HideServerProcess"] = "True";
        if (pageFails) os.net.page = HttpResult{false, {}, QStringLiteral("Connection refused")};
        // A refused name is journaled as settings.refused instead of settings.write, which is the
        // entry this row looks for.
        if (hideRefused) os.settings.refusedNames << "HideServerProcess";
        TForm1 form(os.services());
        // True although start-up was cut short: the error has been shown in a dialog and the form
        // stays usable to the caller.
        QVERIFY(form.FormCreate());

        QCOMPARE(os.dialogs.shown.size(), size_t(1));
        const QString expected =
            message.contains("%1") ? message.arg(os.programFile("zembrola.ini")) : message;
        QVERIFY2(os.dialogs.shown[0].text.startsWith(expected),
                 qPrintable(os.dialogs.shown[0].text));
        QCOMPARE(os.dialogs.shown[0].icon, Dialogs::Icon::Stop);
        QCOMPARE(os.dialogs.shown[0].caption, PanelTexts::Title);
        // Nothing after the failing step: the dialog is the last thing but for Stop lines.
        const QStringList tail = os.journal.mid(os.journal.lastIndexOf(lastEntry) + 1);
        // If lastEntry were absent, lastIndexOf would give -1 and the tail would start at 0, so
        // the earlier tray and shortcut entries would make this fail. A wrong entry name cannot
        // pass unnoticed.
        QCOMPARE(tail.filter(QRegularExpression("^(settings|net|tray|shortcut)")), QStringList());
        QVERIFY(os.tray.balloons.isEmpty());
        // Only the last row gets past the remembered mode, which rewrites the file.
        const QByteArray config = os.readProgramFile("zembrola.ini");
        if (hideRefused)
            QVERIFY(config.contains("\r\nPublic=1\r\n"));
        else
            QCOMPARE(config, configPresent ? QByteArray("Port=1\r\n") : QByteArray());
        // The backup is made as soon as the file has been read and before the key is created, so
        // it exists in each row that had a file.
        QCOMPARE(QFile::exists(os.programFile("zembrola.ini.bak")), configPresent);
        // The box is set before its value is written, so it shows the value that failed.
        QCOMPARE(form.findChild<QCheckBox*>("CheckBoxHideServerProcess")->isChecked(), hideRefused);
    }

    // No mode is stored, so none is applied and the configuration file keeps its exact bytes. The
    // backup differs only in its breaks: LF becomes CRLF and the last line gains one, while the
    // bytes outside ASCII pass through unchanged.
    void firstRunOnlyWritesTheBackup() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", "Port=1\nMotdLine=\xD6\xD0");
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());
        QCOMPARE(os.readProgramFile("zembrola.ini"), QByteArray("Port=1\nMotdLine=\xD6\xD0"));
        QCOMPARE(os.readProgramFile("zembrola.ini.bak"),
                 QByteArray("Port=1\r\nMotdLine=\xD6\xD0\r\n"));
        QVERIFY(os.journal.filter("settings.write").isEmpty());
        QCOMPARE(os.tray.balloons.size(), 1);
    }

    void rememberedModeKeepsTheOperatorsSettings() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", kOperatorsFile);
        os.settings.values["IpType"] = "InIp";
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());

        QCOMPARE(form.findChild<QLineEdit*>("Server_Name")->text(), QStringLiteral("Mine"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Domain")->text(), QStringLiteral("上海"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Port")->text(), QStringLiteral("28000"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_MaxUser")->text(), QStringLiteral("12"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Ping")->text(), QStringLiteral("150"));
        // The empty MotdLine must survive as an empty line; dropping it would close up the notice
        // and lose it at the next write.
        QCOMPARE(memo(form, "SerVer_PublicNotice"), QStringList({"first", "", "third"}));
        const QByteArray written = os.readProgramFile("zembrola.ini");
        // The operator's file has no URL line, so the panel supplies that one, while the other
        // values return from the fields. Location comes back as the same bytes it was read from,
        // and the three notice lines keep their order.
        QVERIFY(
            written.endsWith("IP=192.168.1.20\r\nServerName=Mine\r\nLocation=\xC9\xCF\xBA\xA3\r\n"
                             "URL=www.brasswick.example/\r\nPort=28000\r\nMaxUsers=12\r\n"
                             "MaxPing=150\r\nMotdLine=first\r\nMotdLine=\r\nMotdLine=third\r\n"));
        // The comment line is still here, since the backup copies lines rather than composing
        // them. The final break is added because the operator's file ends without one.
        QCOMPARE(os.readProgramFile("zembrola.ini.bak"),
                 QByteArray(kOperatorsFile).replace("\n", "\r\n") + "\r\n");
    }

    // The defaults go into the fields first and the file's values are laid over them, so a key
    // that is not in the file leaves its default standing.
    void missingKeysKeepTheirDefaults() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", "Port=28000\r\n");
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());
        QCOMPARE(form.findChild<QLineEdit*>("Server_Port")->text(), QStringLiteral("28000"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Name")->text(),
                 PanelTexts::defaultServerName());
        QCOMPARE(memo(form, "SerVer_PublicNotice"), PanelTexts::defaultNoticeLines());
    }

    void hideServerProcessIsReadExactly_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checked");
        QTest::newRow("True") << "True" << true;
        QTest::newRow("lower case") << "true" << false;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("missing") << "<none>" << false;
    }

    void hideServerProcessIsReadExactly() {
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        FakeOsServices os;
        // An empty file is enough here. Without one, start-up would end at the reading step and
        // never reach the check box.
        os.writeProgramFile("zembrola.ini", QByteArray());
        if (stored != "<none>") os.settings.values["HideServerProcess"] = stored;
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());
        auto* box = form.findChild<QCheckBox*>("CheckBoxHideServerProcess");
        QCOMPARE(box->isChecked(), checked);
        // Only a change of the box writes the value back.
        QCOMPARE(os.journal.filter("settings.write HideServerProcess").size(), checked ? 1 : 0);
        box->click();
        // The click flips the box, and the value is written with a capital letter, the only
        // spelling that is read back as ticked.
        QCOMPARE(os.settings.values.value("HideServerProcess"), checked ? "False" : "True");
    }

    void unknownIpTypeAppliesNoMode_data() {
        QTest::addColumn<QString>("ipType");
        QTest::newRow("lower case") << "outip";
        QTest::newRow("other") << "Both";
    }

    void unknownIpTypeAppliesNoMode() {
        QFETCH(QString, ipType);
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", "Port=1\r\n");
        os.settings.values["IpType"] = ipType;
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());
        QCOMPARE(os.readProgramFile("zembrola.ini"), QByteArray("Port=1\r\n"));
        // One refresh is the final one of start-up. A remembered mode that was applied would add
        // its own and make it two.
        QCOMPARE(os.journal.filter("net.local").size(), 1);
    }

    void fillDefaultsPutsBackEveryField() {
        FakeOsServices os;
        // FormCreate is not called, so no configuration file is needed and no file value can cover
        // a default.
        TForm1 form(os.services());
        for (const char* name :
             {"Server_Name", "Server_Domain", "Server_Port", "Server_MaxUser", "Server_Ping"})
            form.findChild<QLineEdit*>(name)->setText("changed");
        TextLines::setLines(*form.findChild<QPlainTextEdit*>("SerVer_PublicNotice"), {"x"});
        form.FillDefaults();

        QCOMPARE(form.findChild<QLineEdit*>("Server_Name")->text(),
                 QStringLiteral("[铜轩工作室 www.brasswick.example]"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Domain")->text(),
                 QStringLiteral("中国[北京]网通"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Port")->text(), QStringLiteral("27888"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_MaxUser")->text(), QStringLiteral("30"));
        QCOMPARE(form.findChild<QLineEdit*>("Server_Ping")->text(), QStringLiteral("300"));
        const QStringList notice = memo(form, "SerVer_PublicNotice");
        QCOMPARE(notice.size(), 11);
        QCOMPARE(notice[0], PanelTexts::PublisherName + PanelTexts::SupportSiteName);
        QCOMPARE(notice[1], QStringLiteral("官方网站:www.brasswick.example"));
        QCOMPARE(notice[3], QStringLiteral("创建房间者可以使用如下命令:"));
        for (int i = 4; i < 8; ++i) {
            // The command, padded with blanks to eleven characters, then its description.
            QVERIFY(notice[i].startsWith('/'));
            // Index 10 is the last column of padding and 11 the first of the description. For
            // "/12345" that is six characters and five blanks, so the text begins at 11.
            QVERIFY(notice[i][10] == ' ' && notice[i][11] != ' ');
        }
        QCOMPARE(notice[7], QStringLiteral("/12345     玩家接任新房主后,便可使用此命令开始游戏"));
        QCOMPARE(notice[10], QStringLiteral("/fei 3 就是踢飞第3个人,此人将不能再进入被踢游戏房间"));
    }

    void helpTextHasItsThirtyLinesThenTheOfficialFour() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", QByteArray());
        TForm1 form(os.services());
        QStringList help = memo(form, "MemoHelp");
        // These lines are there as soon as the form is constructed. FormCreate then appends four,
        // giving 34, and the blank line at index 29 separates the two parts.
        QCOMPARE(help.size(), 30);
        QCOMPARE(help[0], QStringLiteral("[使用帮助]"));
        QCOMPARE(help[1], QString());
        QCOMPARE(help[24], QStringLiteral("   ,允许通过防火墙."));
        QCOMPARE(help[28], QStringLiteral("   允许通过防火墙."));
        QCOMPARE(help[29], QString());
        QVERIFY(form.FormCreate());
        help = memo(form, "MemoHelp");
        QCOMPARE(help.size(), 34);
        QCOMPARE(help.mid(30, 2), QStringList({"[官方信息]", "网址：www.brasswick.example/"}));
    }

    void startUpStopsTheServerBeforeTheClockTicks() {
        FakeOsServices os;
        os.writeProgramFile("zembrola.ini", QByteArray());
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());
        // The kills come from FillDefaults, whose changes to the fields run Stop, so no server
        // needs to be running for them to appear.
        QVERIFY(!os.processes.killed.isEmpty());
        QVERIFY(os.processes.started.empty());
        QVERIFY(!form.findChild<QLabel*>("Image_Stop")->isHidden());
        QVERIFY(form.findChild<QLabel*>("Image_Start")->isHidden());
        const QStringList log = memo(form, "MemoLog");
        // One log line per kill, compared with the recorded kills rather than a fixed number, so
        // it holds however many field changes the defaults cause.
        QCOMPARE(log.size(), os.processes.killed.size());
        // The clock text is still empty because the timer has not ticked, which leaves each line
        // starting with the blank that normally follows the time.
        for (const QString& line : log) QCOMPARE(line, QStringLiteral(" 关闭服务..."));
        QCOMPARE(form.findChild<QLabel*>("StatusPanel0")->text(), PanelTexts::StatusStopped);
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
