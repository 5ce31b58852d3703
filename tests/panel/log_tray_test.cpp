// The log file and clock, the tray and the window's hiding, the shortcut, the web links and
// the window's layout.
#include "fake_os_services.h"
#include "panel_texts.h"
#include "text_lines.h"
#include "tform1.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// A panel that has gone through start-up. The tray's availability and the configuration file must
// be in place before FormCreate(), which uses them. The clock handler is called by hand so that
// the time label is filled without waiting for a tick, and dialogs from start-up are cleared so
// that tests count only their own.
struct Panel {
    explicit Panel(bool trayAvailable = true) {
        os.tray.available = trayAvailable;
        os.writeProgramFile("zembrola.ini", QByteArray());
        started = form.FormCreate();
        form.TimerNowTimer();
        os.dialogs.shown.clear();
    }
    FakeOsServices os;
    // Declared after os because it is built from os.services(); it is also destroyed first, while
    // the fakes it uses during its own destruction still exist.
    TForm1 form{os.services()};
    bool started = false;
};

QPlainTextEdit* memoLog(const TForm1& form) { return form.findChild<QPlainTextEdit*>("MemoLog"); }

} // namespace

class LogTrayTest : public QObject {
    Q_OBJECT

private slots:
    void logFileAlwaysEqualsTheView() {
        Panel p;
        p.form.findChild<QPushButton*>("ButtonStartServer")->click();
        const QByteArray file = p.os.readProgramFile("20080111.log");
        // The file has to match the view line by line after conversion to GBK. The date in its
        // name, 20080111, comes from the fake clock.
        QCOMPARE(file, TextLines::encodeLines(TextLines::lines(*memoLog(p.form))));
        QVERIFY(file.endsWith(TextLines::toGbk("系统时间:2008-01-11 09:05:07 开启服务...\r\n")));
        QVERIFY(file.startsWith(TextLines::toGbk(" 关闭服务...\r\n")));

        // Typing into the view rewrites the file too.
        p.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.form));
        memoLog(p.form)->setFocus();
        // The cursor goes to the empty line after the last entry, so the typed word forms a line
        // of its own and the file ends in CR LF, note, CR LF.
        memoLog(p.form)->moveCursor(QTextCursor::End);
        QTest::keyClicks(memoLog(p.form), "note");
        QVERIFY(p.os.readProgramFile("20080111.log").endsWith("\r\nnote\r\n"));
    }

    void aNewDayWritesTheWholeViewToANewFile() {
        Panel p;
        // This format has no padding: 11 January reads 2008-1-11 and 1 November reads 2008-11-1.
        // With the dashes dropped both would be 2008111, so one day's log would overwrite the
        // other's. The expected names 20080111 and 20081101 show that month and day are padded.
        p.os.clock.dateFormat = "yyyy-M-d";
        p.form.findChild<QPushButton*>("ButtonStopServer")->click();
        const QByteArray january = p.os.readProgramFile("20080111.log");
        p.os.clock.current = QDateTime(QDate(2008, 11, 1), QTime(0, 0, 1));
        p.form.findChild<QPushButton*>("ButtonStartServer")->click();

        // Work on the new day must leave the old file alone. The new file begins with the old
        // content because the whole view is written, not just the lines added that day.
        QCOMPARE(p.os.readProgramFile("20080111.log"), january);
        const QByteArray november = p.os.readProgramFile("20081101.log");
        QVERIFY(november.startsWith(january));
        QCOMPARE(november, TextLines::encodeLines(TextLines::lines(*memoLog(p.form))));
    }

    void unwritableLogIsReportedAndTheActionGoesOn() {
        Panel p;
        // The slashes end up in the file name, so "11/01/2008.log" points into folders that do not
        // exist and the file cannot be created.
        p.os.clock.dateFormat = "d/M/yyyy";
        const qsizetype before = TextLines::lines(*memoLog(p.form)).size();
        p.form.findChild<QPushButton*>("ButtonStopServer")->click();
        QCOMPARE(p.os.dialogs.shown.size(), size_t(1));
        // Only the beginning is compared, as the text after it depends on the system's reason for
        // the failure.
        QVERIFY(p.os.dialogs.shown[0].text.startsWith(
            QStringLiteral("Cannot create file \"%1\". ").arg(p.os.programFile("11/01/2008.log"))));
        // The line is added to the view and the server is still stopped: a failing log must not
        // block the button's action.
        QCOMPARE(TextLines::lines(*memoLog(p.form)).size(), before + 1);
        QCOMPARE(p.os.processes.killed.last(), QStringLiteral("Zembrola"));
        QCOMPARE(p.form.findChild<QLabel*>("StatusPanel1")->text(),
                 QStringLiteral("系统时间:2008-01-11 09:05:07"));
    }

    void clockTicksEverySecond() {
        Panel p;
        auto* timer = p.form.findChild<QTimer*>("TimerNow");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        p.os.clock.current = QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59));
        // The timer is real and only the time it reads is fake. Three seconds leave room for more
        // than one tick of 1000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(p.form.findChild<QLabel*>("StatusPanel1")->text(),
                                  QStringLiteral("系统时间:2009-12-31 23:59:59"), 3000);
    }

    void trayMenuHidesShowsAndCloses() {
        Panel p;
        QVERIFY(p.os.tray.visible);
        QCOMPARE(p.os.tray.menu.data(), p.form.findChild<QMenu*>("PopupMenu1"));
        QStringList captions;
        for (QAction* action : p.os.tray.menu->actions()) captions << action->text();
        // The order matters, since the actions are triggered by index below: 0 shows the window, 1
        // hides it and 2 closes the program.
        QCOMPARE(captions, QStringList({"显示窗口", "隐藏窗口", "退出程序"}));
        QCOMPARE(p.os.desktop.taskbarHidden, 1); // start-up

        p.form.show();
        p.os.tray.menu->actions().at(1)->trigger();
        QVERIFY(!p.form.isVisible());
        // The count goes from 1 after start-up to 2 with the first hiding. Showing the window,
        // hiding it through Button5 and showing it again then add just one more, giving 3.
        QCOMPARE(p.os.desktop.taskbarHidden, 2);
        p.os.tray.menu->actions().at(0)->trigger();
        QVERIFY(p.form.isVisible());
        p.form.findChild<QPushButton*>("Button5")->click();
        QVERIFY(!p.form.isVisible());
        // Runs the handler the window passed to show(), as a click on the icon would.
        p.os.tray.click();
        QVERIFY(p.form.isVisible());
        QCOMPARE(p.os.desktop.taskbarHidden, 3);
        QVERIFY(p.os.processes.started.empty());

        // The spy is set up before the action so that the signal cannot be missed; exactly one is
        // expected, so closing must not be announced twice.
        QSignalSpy closed(&p.form, &TForm1::closed);
        p.os.tray.menu->actions().at(2)->trigger();
        QCOMPARE(closed.size(), 1);
    }

    void withoutATrayTheWindowIsNeverLost() {
        Panel p(false);
        QVERIFY(p.started);
        QCOMPARE(p.os.desktop.taskbarHidden, 0);
        p.form.show();
        p.form.findChild<QPushButton*>("Button5")->click();
        // A minimised window still counts as visible in Qt, so both checks are needed to tell it
        // from a hidden one. With no icon to bring it back, the window has to keep its taskbar
        // button, and the count stays 0.
        QVERIFY(p.form.isVisible());
        QVERIFY(p.form.isMinimized());
        QCOMPARE(p.os.desktop.taskbarHidden, 0);
    }

    void destroyingTheWindowRemovesTheTrayIcon() {
        FakeOsServices os;
        {
            // The inner block ends the window's life while the fakes live on, so the tray can be
            // inspected afterwards.
            TForm1 form(os.services());
            os.writeProgramFile("zembrola.ini", QByteArray());
            QVERIFY(form.FormCreate());
            QVERIFY(os.tray.visible);
        }
        QVERIFY(!os.tray.visible);
        // The menu has to go with the window; a tray still holding it would offer actions on an
        // object that no longer exists.
        QVERIFY(os.tray.menu.isNull());
    }

    void desktopShortcut_data() {
        QTest::addColumn<bool>("folderKnown");
        QTest::addColumn<bool>("objectAvailable");
        QTest::addColumn<int>("shortcuts");
        QTest::addColumn<int>("messages");
        QTest::newRow("placed") << true << true << 1 << 0;
        QTest::newRow("link object missing") << true << false << 0 << 1;
        // With no desktop folder the shortcut is skipped silently, while a link object that fails
        // is reported once.
        QTest::newRow("no desktop folder") << false << true << 0 << 0;
    }

    void desktopShortcut() {
        QFETCH(bool, folderKnown);
        QFETCH(bool, objectAvailable);
        QFETCH(int, shortcuts);
        QFETCH(int, messages);
        FakeOsServices os;
        // An empty folder makes the fake answer as a system without a known desktop. Both settings
        // must be made before FormCreate(), which places the shortcut.
        if (!folderKnown) os.desktop.desktopFolder.clear();
        os.desktop.shortcutObjectAvailable = objectAvailable;
        os.writeProgramFile("zembrola.ini", QByteArray());
        TForm1 form(os.services());
        QVERIFY(form.FormCreate());
        QCOMPARE(os.desktop.shortcuts.size(), shortcuts);
        if (shortcuts)
            QCOMPARE(os.desktop.shortcuts[0],
                     os.programFile("Brasswick") + '|' + os.desktop.desktopFolder +
                         "Tornhalle[个人版].desktop|" + PanelTexts::shortcutDescription());
        QCOMPARE(int(os.dialogs.shown.size()), messages);
        if (messages) QCOMPARE(os.dialogs.shown[0].text, QStringLiteral("创建快捷方式失败"));
        // The balloon is part of start-up, so its presence shows that neither a missing folder nor
        // a failed shortcut cut start-up short.
        QCOMPARE(os.tray.balloons.size(), 1); // start-up went on
    }

    void webLinksOpenThePublishersPages() {
        Panel p;
        p.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.form));
        p.form.findChild<QPushButton*>("ButtonUpdate")->click();
        QTest::mouseClick(p.form.findChild<QLabel*>("Label3"), Qt::LeftButton);
        QTest::mouseClick(p.form.findChild<QLabel*>("Label10"), Qt::LeftButton);
        // Four clicks but three expected addresses: the right button on the label must open
        // nothing.
        QTest::mouseClick(p.form.findChild<QLabel*>("Label10"), Qt::RightButton);
        // Compared as bytes and in the order of the clicks, so the percent-encoded title has to
        // reach the desktop service without being encoded again or decoded.
        QCOMPARE(
            p.os.desktop.opened,
            std::vector<QByteArray>({"http://www.brasswick.example/?Brasswick",
                                     "http://www.brasswick.example/Game/jj/?Brasswick",
                                     "http://www.brasswick.example/Guestbook/Guestbook.asp?Title="
                                     "%CD%AD%D0%F9%B9%A4%D7%F7%CA%D2"}));
    }

    void layoutFollowsTheDesign_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // Adds one row named after the widget, so a failure names the control. Coordinates are
        // relative to the widget's parent, which is why both group boxes begin at x = 0. The
        // caption is compared only for buttons and group boxes; for the rest it is left empty.
        const auto row = [](const char* name, int x, int y, int w, int h, const char* caption) {
            QTest::newRow(name) << name << QRect(x, y, w, h) << QString::fromUtf8(caption);
        };
        row("PageControl1", 0, 0, 460, 377, "");
        row("GroupBox1", 0, 0, 450, 231, "1. 先修改下信息");
        row("Server_Name", 70, 23, 146, 20, "");
        row("Server_Domain", 294, 23, 146, 20, "");
        row("Server_Port", 70, 46, 146, 20, "");
        row("Server_MaxUser", 294, 46, 146, 20, "");
        row("Server_Ping", 294, 69, 146, 20, "");
        row("SerVer_PublicNotice", 9, 91, 431, 109, "");
        row("CheckBoxHideServerProcess", 12, 209, 153, 17, "隐藏街机服务器进程...");
        row("Image_Start", 354, 204, 39, 21, "");
        row("Image_Stop", 394, 204, 39, 21, "");
        row("GroupBox2", 0, 234, 450, 73, "2. 街机选择服务模式");
        row("WaiWangIP", 86, 24, 121, 20, "");
        row("Button2", 216, 23, 49, 21, "复制IP");
        row("ButtonOutIP", 271, 23, 174, 21, "提供公网街机对战服务");
        row("NeiWangIP", 86, 48, 121, 20, "");
        row("Button1", 216, 47, 49, 21, "复制IP");
        row("ButtonInIP", 271, 47, 174, 21, "提供局域网网街机对战服务");
        row("ButtonStartServer", 133, 317, 75, 25, "开启服务");
        row("ButtonStopServer", 213, 317, 75, 25, "停止服务");
        row("ButtonUpdate", 293, 317, 75, 25, "官方网站");
        row("Button5", 373, 317, 75, 25, "系统托盘↓");
    }

    void layoutFollowsTheDesign() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        FakeOsServices os;
        // Neither FormCreate() nor show() is called, so the geometry has to be in place once the
        // constructor is done.
        TForm1 form(os.services());
        QWidget* widget = form.findChild<QWidget*>(name);
        // Catches a renamed or missing control here, before the pointer is used.
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), caption);
        if (auto* box = qobject_cast<QGroupBox*>(widget)) QCOMPARE(box->title(), caption);
    }

    void windowAndPagesFollowTheDesign() {
        FakeOsServices os;
        TForm1 form(os.services());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Tornhalle2008 [个人版]"));
        QCOMPARE(form.size(), QSize(460, 400));
        // Equal minimum and maximum sizes mean that the window cannot be resized, which the fixed
        // coordinates depend on.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        auto* pages = form.findChild<QTabWidget*>("PageControl1");
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->tabText(0), QStringLiteral("环境配置"));
        QCOMPARE(pages->tabText(1), QStringLiteral("日志记录"));
        QCOMPARE(pages->tabText(2), QStringLiteral("帮助信息"));
        // The bar begins at 381 and is 19 high, so it ends exactly at the window's height of 400.
        QCOMPARE(form.findChild<QStatusBar*>("StatusBar")->geometry(), QRect(0, 381, 460, 19));
        QCOMPARE(form.findChild<QLabel*>("StatusPanel0")->width(), 250);
        // Both texts are empty because start-up has not run and the timer handler has not been
        // called.
        QCOMPARE(form.findChild<QLabel*>("StatusPanel0")->text(), QString());
        QCOMPARE(form.findChild<QLabel*>("StatusPanel1")->text(), QString());
        // isHidden() is true only for a widget that was itself hidden, so this does not depend on
        // whether its page or window is showing.
        QVERIFY(form.findChild<QLabel*>("Image_Start")->isHidden());
        QVERIFY(form.findChild<QLabel*>("Image_Stop")->isHidden());
        QCOMPARE(form.font().pixelSize(), 12);

        // Every visible control of the first page lies inside it; the helpers lie beyond.
        QWidget* page = form.findChild<QWidget*>("TabSheet1");
        // Only direct children are taken, because their geometry is in the page's own coordinates
        // and can be compared with its rect(). Controls inside the group boxes are relative to
        // those boxes.
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const bool helper = child->objectName() == "ButtonGetNeiIP" ||
                                child->objectName() == "ButtonGetWaiIP" ||
                                child->objectName() == "MemoConfigserver";
            // Works in both directions: a helper must lie at 472 or further right, past the
            // window's width of 460, and no other control may lie there.
            QVERIFY2(helper == (child->x() >= 472), qPrintable(child->objectName()));
            if (!helper)
                QVERIFY2(page->rect().contains(child->geometry()),
                         qPrintable(child->objectName() + QString(" %1,%2 %3x%4 in %5x%6")
                                                              .arg(child->x())
                                                              .arg(child->y())
                                                              .arg(child->width())
                                                              .arg(child->height())
                                                              .arg(page->width())
                                                              .arg(page->height())));
        }
        // Positions are relative to each label's parent, so labels of different boxes may have
        // similar coordinates.
        const struct {
            const char* name;
            QPoint position;
            const char* caption;
        } labels[] = {{"Label4", {8, 28}, "服务器名称："},
                      {"Label5", {232, 27}, "服务器区域："},
                      {"Label6", {8, 49}, "服务器端口："},
                      {"Label7", {232, 50}, "最大用户数："},
                      {"Label8", {232, 73}, "Ping值限制："},
                      {"Label9", {9, 76}, "服务器公告"},
                      {"Label1", {48, 28}, "公网IP："},
                      {"Label2", {49, 52}, "内网IP："},
                      {"Label3", {1, 317}, "当前版本：V0.1 测试版"},
                      {"Label10", {24, 336}, "提交程序Bug"}};
        for (const auto& expected : labels) {
            auto* label = form.findChild<QLabel*>(expected.name);
            QCOMPARE(label->pos(), expected.position);
            QCOMPARE(label->text(), QString::fromUtf8(expected.caption));
        }
        // The colour is read from the palette, so it has to be set there; a colour given only in a
        // style sheet might not show up in this check.
        QCOMPARE(form.findChild<QLabel*>("Label3")->palette().color(QPalette::WindowText),
                 QColor(255, 0, 0));
        QCOMPARE(form.findChild<QLabel*>("Label10")->palette().color(QPalette::WindowText),
                 QColor(0, 0, 128));
    }
};

// Supplies main() with an application object, which the widgets need. The .moc file is included
// after it because the test class is declared in a .cpp file.
QTEST_MAIN(LogTrayTest)
#include "log_tray_test.moc"
