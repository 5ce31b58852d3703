// The Linux window over the core: its layout, and that a person's clicks and keys reach the
// core's handlers while what the core shows reaches the controls. The behaviour itself is
// tested on the core (tests/panel/core).
#include "fake_os_services.h"
#include "panel_qt_window.h"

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

// The window marks the address in use by its base colour, and only pure red counts as marked.
bool isRed(const QLineEdit* field) {
    return field->palette().color(QPalette::Base) == QColor(255, 0, 0);
}

// The window after a first start, its message boxes kept instead of shown.
struct Window {
    Window() {
        os.writeProgramFile("zembrola.ini", "");
        // Set before FormCreate, so that a box raised during start-up lands in messages too.
        window.setMessageHandler([this](const std::string& text, const std::string&, MessageIcon) {
            messages.push_back(text);
        });
        started = window.core().FormCreate();
        // Lets the answers start-up waits for come in. The clock handler is then called by hand,
        // so a test need not wait a second for the first tick.
        os.settle();
        window.core().TimerNowTimer();
    }
    // The name must be the control's object name and T its class: findChild gives null otherwise,
    // and callers use the result unchecked.
    template <typename T>
    T* child(const char* name) {
        return window.findChild<T*>(name);
    }
    // Dropping empty parts keeps the line break at the log's end from adding a blank entry, so
    // last() is the newest message.
    QStringList logLines() {
        return child<QPlainTextEdit>("MemoLog")->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
    // Declared before window, which is built from its services and has to be destroyed first.
    FakeOsServices os;
    PanelQtWindow window{os.services()};
    std::vector<std::string> messages;
    bool started = false;
};

} // namespace

// Qt Test runs each private slot as a test, apart from the _data slots, which supply rows to the
// slot of the same name. The tests build their own window and services, so they pass no state to
// one another.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void layoutFollowsTheDesign_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // The name serves twice: as the row's label in the test output and as the object name to
        // look up. Positions are relative to the control's parent, so rows with different parents
        // cannot be compared directly.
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
        // FormCreate is not called here, so this checks the layout as the constructor leaves it.
        FakeOsServices os;
        PanelQtWindow form(os.services());
        QWidget* widget = form.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        // QAbstractButton covers the check box as well as the push buttons. For controls that are
        // neither buttons nor group boxes the caption column is not compared.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), caption);
        if (auto* box = qobject_cast<QGroupBox*>(widget)) QCOMPARE(box->title(), caption);
    }

    void windowAndPagesFollowTheDesign() {
        FakeOsServices os;
        PanelQtWindow form(os.services());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Tornhalle2008 [个人版]"));
        QCOMPARE(form.size(), QSize(460, 400));
        // Equal limits mean that a person cannot resize the window, which fits the missing
        // maximize button below.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        auto* pages = form.findChild<QTabWidget*>("PageControl1");
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->tabText(0), QStringLiteral("环境配置"));
        QCOMPARE(pages->tabText(1), QStringLiteral("日志记录"));
        QCOMPARE(pages->tabText(2), QStringLiteral("帮助信息"));
        // The bar ends flush with the window's lower edge: 381 + 19 = 400.
        QCOMPARE(form.findChild<QStatusBar*>("StatusBar")->geometry(), QRect(0, 381, 460, 19));
        QCOMPARE(form.findChild<QLabel*>("StatusPanel0")->width(), 250);
        // Both panels are still blank because neither FormCreate nor a clock tick has filled them.
        QCOMPARE(form.findChild<QLabel*>("StatusPanel0")->text(), QString());
        QCOMPARE(form.findChild<QLabel*>("StatusPanel1")->text(), QString());
        QVERIFY(form.findChild<QLabel*>("Image_Start")->isHidden());
        QVERIFY(form.findChild<QLabel*>("Image_Stop")->isHidden());
        QCOMPARE(form.font().pixelSize(), 12);
        // The core put the help text in before anything else.
        QVERIFY(
            form.findChild<QPlainTextEdit*>("MemoHelp")->toPlainText().startsWith("[使用帮助]\n"));

        // Every visible control of the first page lies inside it; the helpers lie beyond.
        QWidget* page = form.findChild<QWidget*>("TabSheet1");
        // Direct children only: controls inside a group box have positions relative to that box,
        // which would mean nothing against the page.
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const bool helper = child->objectName() == "ButtonGetNeiIP" ||
                                child->objectName() == "ButtonGetWaiIP" ||
                                child->objectName() == "MemoConfigserver";
            // One comparison checks both directions: a helper must start at 472 or further right,
            // past the window's width of 460, and any other control must start before that.
            QVERIFY2(helper == (child->x() >= 472), qPrintable(child->objectName()));
            if (!helper)
                QVERIFY2(page->rect().contains(child->geometry()), qPrintable(child->objectName()));
        }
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
            // The search goes through all levels, so a label is found whether it sits on the page
            // or inside a group box. Its position is again relative to its parent.
            auto* label = form.findChild<QLabel*>(expected.name);
            QCOMPARE(label->pos(), expected.position);
            QCOMPARE(label->text(), QString::fromUtf8(expected.caption));
        }
        QCOMPARE(form.findChild<QLabel*>("Label3")->palette().color(QPalette::WindowText),
                 QColor(255, 0, 0));
        QCOMPARE(form.findChild<QLabel*>("Label10")->palette().color(QPalette::WindowText),
                 QColor(0, 0, 128));
    }

    void clockTicksEverySecond() {
        Window w;
        auto* timer = w.child<QTimer>("TimerNow");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        // The constructor has already shown an earlier time, so this new one can only appear
        // through a real tick. Three seconds leave room for a late one at an interval of 1000 ms.
        w.os.clock.current = LocalTime{2009, 12, 31, 23, 59, 59};
        QTRY_COMPARE_WITH_TIMEOUT(w.child<QLabel>("StatusPanel1")->text(),
                                  QStringLiteral("系统时间:2009-12-31 23:59:59"), 3000);
    }

    // A person's edit stops the server; the core's own writes into the same fields do not
    // come back as edits.
    void typingIntoASettingRunsStop_data() {
        QTest::addColumn<QString>("field");
        for (const char* name : {"Server_Name", "Server_Domain", "Server_Port", "Server_MaxUser",
                                 "Server_Ping", "SerVer_PublicNotice"})
            QTest::newRow(name) << name;
    }

    void typingIntoASettingRunsStop() {
        QFETCH(QString, field);
        Window w;
        w.child<QPushButton>("ButtonStartServer")->click();
        // Forgets kills recorded by start-up or by the start button, so that the list below holds
        // only what the key causes.
        w.os.processes.killed.clear();
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QWidget* widget = w.window.findChild<QWidget*>(field);
        widget->setFocus();
        // A digit suits the fields for names and those for numbers alike, so one key serves every
        // row.
        QTest::keyClick(widget, Qt::Key_7);
        // One key gives exactly one stop; a second entry would mean that the edit was reported
        // twice.
        QCOMPARE(w.os.processes.killed, std::vector<std::string>({"Zembrola"}));
        QVERIFY(w.logLines().last().endsWith("关闭服务..."));
        QVERIFY(w.child<QLabel>("Image_Start")->isHidden());
        QVERIFY(!w.child<QLabel>("Image_Stop")->isHidden());
        // Other edits do not stop it.
        QWidget* other = w.child<QWidget>("WaiWangIP");
        other->setFocus();
        QTest::keyClick(other, Qt::Key_7);
        // The count is still the one from the first key, so the edit of the address added nothing.
        QCOMPARE(w.os.processes.killed.size(), size_t(1));
    }

    void theCoresWritesAreNoEdits() {
        Window w;
        w.os.processes.killed.clear();
        // These are the window's own setters, called directly as the core would call them; no key
        // or click is involved.
        w.window.setText(Control::Server_Name, "set by the core");
        w.window.appendText(Control::SerVer_PublicNotice, "more\n");
        w.window.setHideServerProcessChecked(true);
        QVERIFY(w.os.processes.killed.empty());
        // The check box needs a check of its own, because its handler writes a setting instead of
        // stopping the server.
        QVERIFY(filtered(w.os.journal, "settings.write HideServerProcess").empty());
        QCOMPARE(w.child<QLineEdit>("Server_Name")->text(), QStringLiteral("set by the core"));
        // QLineEdit::setText leaves the cursor at the end, so 0 shows that the window moves it
        // back and a long text is seen from its start.
        QCOMPARE(w.child<QLineEdit>("Server_Name")->cursorPosition(), 0);
    }

    void checkBoxWritesItsValue() {
        Window w;
        // The box starts unchecked, so one click turns it on. The setting holds the text True, not
        // a number.
        w.child<QCheckBox>("CheckBoxHideServerProcess")->click();
        QCOMPARE(w.os.settings.values["HideServerProcess"], std::string("True"));
        QVERIFY(w.window.hideServerProcessChecked());
    }

    void modeButtonsPaintTheAddressUsed() {
        Window w;
        w.child<QPushButton>("ButtonOutIP")->click();
        // The click leaves the core busy until the network has answered. The colours are looked at
        // only after that.
        w.os.settle();
        QVERIFY(isRed(w.child<QLineEdit>("WaiWangIP")));
        QVERIFY(!isRed(w.child<QLineEdit>("NeiWangIP")));
        w.child<QPushButton>("ButtonInIP")->click();
        w.os.settle();
        QVERIFY(isRed(w.child<QLineEdit>("NeiWangIP")));
        // Choosing one mode must also clear the other field's mark, and the setting below follows
        // the last button pressed.
        QVERIFY(!isRed(w.child<QLineEdit>("WaiWangIP")));
        QCOMPARE(w.os.settings.values["IpType"], std::string("InIp"));
        QVERIFY(w.messages.empty());
    }

    // While the network answers, keys and clicks go nowhere; the clock goes on.
    void noInputWhileTheNetworkAnswers() {
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.child<QPushButton>("ButtonOutIP")->click();
        // Without settle() the answer stays outstanding, and this confirms that the keys and
        // clicks below really fall into the busy time.
        QVERIFY(w.window.core().busy());
        auto* name = w.child<QLineEdit>("Server_Name");
        const QString before = name->text();
        name->setFocus();
        QTest::keyClick(name, Qt::Key_7);
        // mouseClick sends mouse events as a person's click does, whereas click() would call the
        // button directly and bypass any blocking of input.
        QTest::mouseClick(w.child<QPushButton>("ButtonStartServer"), Qt::LeftButton);
        QCOMPARE(name->text(), before);
        QVERIFY(w.os.processes.started.empty());
        w.os.clock.current = LocalTime{2010, 1, 2, 3, 4, 5};
        QTRY_COMPARE_WITH_TIMEOUT(w.child<QLabel>("StatusPanel1")->text(),
                                  QStringLiteral("系统时间:2010-01-02 03:04:05"), 3000);

        w.os.settle();
        QVERIFY(!w.window.core().busy());
        // The same key now works, which also proves that the earlier one was held back and did not
        // merely miss the field. Exactly one character is added.
        QTest::keyClick(name, Qt::Key_7);
        QCOMPARE(name->text().size(), before.size() + 1);
    }

    void trayMenuShowsHidesAndCloses() {
        Window w;
        auto* menu = w.child<QMenu>("PopupMenu1");
        QStringList captions;
        for (QAction* action : menu->actions()) captions << action->text();
        // Fixes the order that the indexes below rely on: 0 shows, 1 hides, 2 exits.
        QCOMPARE(captions, QStringList({"显示窗口", "隐藏窗口", "退出程序"}));
        // Offscreen there is no tray: hiding minimizes, so the window is never lost.
        QVERIFY(!w.window.trayAvailable());
        w.window.show();
        menu->actions().at(1)->trigger();
        QVERIFY(w.window.isMinimized());
        // Qt counts a minimized window as visible, so it is hidden outright first; otherwise the
        // check after the show action would pass without it.
        w.window.hide();
        menu->actions().at(0)->trigger();
        QVERIFY(w.window.isVisible());

        // The spy has to exist before the action runs, since it records only signals emitted after
        // it was made.
        QSignalSpy closed(&w.window, &PanelQtWindow::closed);
        menu->actions().at(2)->trigger();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!w.window.isVisible());
        // Closing ends with the kill as the last thing recorded, even though this test never
        // started the server.
        QCOMPARE(w.os.journal.back(), std::string("process.kill Zembrola"));
    }

    void taskbarButtonGoesWithTheToolFlag() {
        FakeOsServices os;
        PanelQtWindow form(os.services());
        form.hideTaskbarButton();
        // windowType() leaves out the hint bits that windowFlags() would include, so the
        // comparison sees only the kind of window.
        QCOMPARE(form.windowType(), Qt::Tool);
    }

    void trayIsHarmlessWithoutANotificationArea() {
        FakeOsServices os;
        PanelQtWindow form(os.services());
        QVERIFY(!form.trayAvailable());
        // With no tray these calls must do nothing, and in particular must not bring up the window
        // in place of an icon.
        form.showTrayIcon("tip");
        form.showBalloon("t", "x", 10);
        form.removeTrayIcon();
        QVERIFY(!form.isVisible());
    }

    void linksAndCopyButtons() {
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.child<QPushButton>("ButtonUpdate")->click();
        // Labels have no click(), so they get real mouse events, for which the window was shown
        // above.
        QTest::mouseClick(w.child<QLabel>("Label3"), Qt::LeftButton);
        QTest::mouseClick(w.child<QLabel>("Label10"), Qt::LeftButton);
        QTest::mouseClick(w.child<QLabel>("Label10"), Qt::RightButton);
        // One address each for the button and the two left clicks; the right click opens nothing.
        // The entries stand in click order, so index 1 is Label3 and index 2 is Label10.
        QCOMPARE(w.os.desktop.opened.size(), size_t(3));
        QCOMPARE(w.os.desktop.opened[1],
                 std::string("http://www.brasswick.example/Game/jj/?Brasswick"));
        // The escapes must arrive as they are, neither decoded nor encoded a second time.
        QVERIFY(w.os.desktop.opened[2].ends_with("%CD%AD%D0%F9%B9%A4%D7%F7%CA%D2"));

        // Button1 has to copy what the field holds now, typed text included. The Chinese
        // characters also check the conversion to UTF-8.
        w.child<QLineEdit>("NeiWangIP")->setText(QStringLiteral("typed 内网"));
        w.child<QPushButton>("Button1")->click();
        w.child<QPushButton>("Button2")->click();
        QCOMPARE(w.os.desktop.copied, std::vector<std::string>({"typed 内网", "203.0.113.7"}));
        // Button2 also leaves the copied text selected in its field.
        QCOMPARE(w.child<QLineEdit>("WaiWangIP")->selectedText(), QStringLiteral("203.0.113.7"));
    }

    void messagesAndLogReachTheScreen() {
        Window w;
        // Replaced after start-up, so only the look-up started by the button fails. Its error text
        // must appear in the message unchanged.
        w.os.net.page = HttpResult{false, {}, "Connection refused"};
        w.child<QPushButton>("ButtonGetWaiIP")->click();
        w.os.settle();
        QCOMPARE(w.messages,
                 std::vector<std::string>({"Public address look-up: Connection refused"}));
        w.child<QPushButton>("ButtonStartServer")->click();
        // The time comes from the fake clock, which is also why the file read below is named
        // 20080111.log.
        QCOMPARE(w.logLines().last(), QStringLiteral("系统时间:2008-01-11 09:05:07 开启服务..."));
        QCOMPARE(w.child<QLabel>("StatusPanel0")->text(),
                 QStringLiteral("街机联机服务工作状态[开启]..."));
        // The window has not been shown yet, so isVisible() would be false for any control;
        // isHidden() looks at the control's own state.
        QVERIFY(!w.child<QLabel>("Image_Start")->isHidden());
        // Typing into the log rewrites the day's file.
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        auto* log = w.child<QPlainTextEdit>("MemoLog");
        log->setFocus();
        // Keys go in at the cursor. At the end, after the last line break, the typed text becomes
        // a line of its own.
        log->moveCursor(QTextCursor::End);
        QTest::keyClicks(log, "note");
        // The file gets CR LF where the control has a bare line feed, and a closing line break
        // after the unfinished last line.
        QVERIFY(w.os.readProgramFile("20080111.log").ends_with("\r\nnote\r\n"));
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
