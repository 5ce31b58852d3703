/*
 * Shows the panel's form as Qt widgets and carries traffic both ways between it and the
 * ControlPanel core. A person's edits and clicks arrive as Qt signals and are passed to core
 * handlers, while the core's output comes back through the PanelView overrides, which find the
 * widget with lineEdit() or memo(). Core-made text and checkbox changes run inside changing(), so
 * that the signals they raise are not mistaken for a person's edits. Construction builds the
 * controls, then the core, then the connections; destruction cuts the connections before the core
 * goes. One event filter serves both the two clickable labels and the program-wide input block of
 * setBusy().
 */
#include "panel_qt_window.h"

#include "core/panel_texts.h"
#include "ui_panel_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>

namespace {

// The core's strings are UTF-8, which is what fromStdString decodes; text() goes the other way
// with toStdString().
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QPixmap solidSquare(const QColor& colour)
{
    QPixmap pixmap(39, 21);
    pixmap.fill(colour);
    return pixmap;
}

// A 32 x 32 picture in a handful of flat colours, for the window and the tray.
QIcon panelIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0, 0, 128));
    QPainter painter(&pixmap);
    // A bar over x 4 to 27 and a stem over x 13 to 18 share the centre line x = 16. The green
    // square ends at 28 in both directions (22 + 6), level with the bar's right end and the stem's
    // foot (10 + 18).
    painter.fillRect(4, 4, 24, 6, QColor(255, 255, 0));
    painter.fillRect(13, 10, 6, 18, QColor(255, 255, 0));
    painter.fillRect(22, 22, 6, 6, QColor(0, 255, 0));
    return QIcon(pixmap);
}

// The platform's look with less room above and below a tab's caption.
class CompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        if (metric == PM_TabBarTabVSpace)
            return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// A key press is offered as ShortcutOverride before it arrives as KeyPress or Shortcut, so all of
// these must be listed for the keyboard to be shut out. Paint and timer events fall to the default
// and pass.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride: return true;
    default: return false;
    }
}

}  // namespace

// CustomizeWindowHint switches off the default title bar set, so only the hints listed here appear
// and there is no maximise button.
PanelQtWindow::PanelQtWindow(OsServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::PanelForm>())
{
    buildControls();
    // The core receives this window as its view, so the controls must exist already;
    // connectHandlers() copies the raw core pointer into its lambdas, so it must come after.
    m_core = std::make_unique<ControlPanel>(std::move(services), *this);
    connectHandlers();
}

// The handlers hold a raw pointer to the core, so the order matters: stop the timer, cut the
// children's connections to this window, leave the application's filter list, and only then
// destroy the core. At that point the controls still exist, should the core touch its view while
// ending.
PanelQtWindow::~PanelQtWindow()
{
    TimerNow->stop();
    // The children die after this object: none of their last signals may reach a handler.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    if (m_busy)
        qApp->removeEventFilter(this);
    m_core.reset();
}

void PanelQtWindow::buildControls()
{
    QFont font;
    // Families are tried in order until an installed one is found. The size is in pixels because
    // the form has a fixed pixel size; it must be set before the labels are measured below.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    setFont(font);

    ui->setupUi(this);
    setWindowTitle(q(PanelTexts::Title));
    setWindowIcon(panelIcon());
    setFixedSize(460, 400);
    // Centres the window in the part of the screen left free by taskbars. With a free area of 1920
    // x 1040 at the origin the centres are (959, 519) and (229, 199), so the window goes to (730,
    // 320).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Tabs as low as the font allows, so that the lowest row of the first page fits in it.
    if (QTabBar* tabs = ui->PageControl1->findChild<QTabBar*>()) {
        auto* compact = new CompactTabStyle;
        // setStyle() does not take ownership, so the window is made the parent that deletes the
        // style.
        compact->setParent(this);
        tabs->setStyle(compact);
    }

    // Labels size themselves to their captions.
    for (QLabel* label : findChildren<QLabel*>()) {
        // The name prefix leaves out other labels of the form, such as any that show pictures; the
        // status bar's labels are created further down and are not found yet.
        if (label->objectName().startsWith(QLatin1String("Label")))
            label->adjustSize();
    }
    ui->Image_Start->setPixmap(solidSquare(QColor(0, 255, 0)));
    ui->Image_Stop->setPixmap(solidSquare(QColor(255, 0, 0)));
    // QLabel has no clicked signal, so eventFilter() watches these two for a mouse release.
    ui->Label3->installEventFilter(this);
    ui->Label10->installEventFilter(this);

    ui->StatusBar->setSizeGripEnabled(false);
    m_statusText = new QLabel(ui->StatusBar);
    m_statusText->setObjectName(QStringLiteral("StatusPanel0"));
    m_statusText->setFixedWidth(250);
    m_clockText = new QLabel(ui->StatusBar);
    m_clockText->setObjectName(QStringLiteral("StatusPanel1"));
    ui->StatusBar->addWidget(m_statusText);
    // The stretch of 1 gives the clock all the width that the fixed 250 pixels of the status text
    // leave over.
    ui->StatusBar->addWidget(m_clockText, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("显示窗口"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("隐藏窗口"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = PopupMenu1->addAction(QStringLiteral("退出程序"));
    N3->setObjectName(QStringLiteral("N3"));

    TimerNow = new QTimer(this);
    TimerNow->setObjectName(QStringLiteral("TimerNow"));
    TimerNow->setInterval(1000);
    // The first tick comes a second later through the event loop and does nothing until
    // connectHandlers() has attached the core.
    TimerNow->start();
}

void PanelQtWindow::connectHandlers()
{
    ControlPanel* core = m_core.get();
    // Makes one slot for each control. textChanged also fires for changes made in code, so the
    // flag set by changing() is read when the signal arrives, not when the slot is made.
    const auto edited = [this, core](Control control) {
        return [this, core, control] {
            if (!m_coreChanging)
                core->ControlChanged(control);
        };
    };
    for (const Control control :
         {Control::Server_Name, Control::Server_Domain, Control::Server_Port,
          Control::Server_MaxUser, Control::Server_Ping})
        connect(lineEdit(control), &QLineEdit::textChanged, this, edited(control));
    connect(ui->SerVer_PublicNotice, &QPlainTextEdit::textChanged, this,
            edited(Control::SerVer_PublicNotice));
    connect(ui->MemoLog, &QPlainTextEdit::textChanged, this, edited(Control::MemoLog));
    connect(ui->CheckBoxHideServerProcess, &QCheckBox::toggled, this, [this, core] {
        if (!m_coreChanging)
            core->CheckBoxHideServerProcessClick();
    });

    // Passing this as the context object ties each lambda to the window, which is what lets the
    // destructor's disconnect() reach it.
    const auto click = [this, core](QPushButton* button, void (ControlPanel::*handler)()) {
        connect(button, &QPushButton::clicked, this, [core, handler] { (core->*handler)(); });
    };
    click(ui->ButtonOutIP, &ControlPanel::ButtonOutIPClick);
    click(ui->ButtonInIP, &ControlPanel::ButtonInIPClick);
    click(ui->ButtonStartServer, &ControlPanel::ButtonStartServerClick);
    click(ui->ButtonStopServer, &ControlPanel::ButtonStopServerClick);
    click(ui->Button1, &ControlPanel::Button1Click);
    click(ui->Button2, &ControlPanel::Button2Click);
    click(ui->Button5, &ControlPanel::Button5Click);
    click(ui->ButtonUpdate, &ControlPanel::ButtonUpdateClick);
    connect(ui->ButtonGetNeiIP, &QPushButton::clicked, this,
            [core] { core->ButtonGetNeiIPClick(); });
    connect(ui->ButtonGetWaiIP, &QPushButton::clicked, this,
            [core] { core->ButtonGetWaiIPClick(); });

    connect(TimerNow, &QTimer::timeout, this, [core] { core->TimerNowTimer(); });
    connect(N1, &QAction::triggered, this, [core] { core->N1Click(); });
    connect(N2, &QAction::triggered, this, [core] { core->N2Click(); });
    connect(N3, &QAction::triggered, this, [core] { core->N3Click(); });
}

// Null means that the control is not a single-line field, and callers then turn to memo() without
// a further check. A new Control passed to the text methods must therefore be listed in one of the
// two look-ups.
QLineEdit* PanelQtWindow::lineEdit(Control control) const
{
    switch (control) {
    case Control::Server_Name: return ui->Server_Name;
    case Control::Server_Domain: return ui->Server_Domain;
    case Control::Server_Port: return ui->Server_Port;
    case Control::Server_MaxUser: return ui->Server_MaxUser;
    case Control::Server_Ping: return ui->Server_Ping;
    case Control::WaiWangIP: return ui->WaiWangIP;
    case Control::NeiWangIP: return ui->NeiWangIP;
    default: return nullptr;
    }
}

QPlainTextEdit* PanelQtWindow::memo(Control control) const
{
    switch (control) {
    case Control::SerVer_PublicNotice: return ui->SerVer_PublicNotice;
    case Control::MemoConfigserver: return ui->MemoConfigserver;
    case Control::MemoLog: return ui->MemoLog;
    case Control::MemoHelp: return ui->MemoHelp;
    default: return nullptr;
    }
}

// Puts the former value back rather than false, so a nested call leaves the outer change still
// marked. It works because the widgets emit their signals directly, before change() returns.
void PanelQtWindow::changing(const std::function<void()>& change)
{
    const bool outer = m_coreChanging;
    m_coreChanging = true;
    change();
    m_coreChanging = outer;
}

std::string PanelQtWindow::text(Control control) const
{
    if (const QLineEdit* field = lineEdit(control))
        return field->text().toStdString();
    return memo(control)->toPlainText().toStdString();
}

void PanelQtWindow::setText(Control control, const std::string& text)
{
    changing([&] {
        // A long value set in code would otherwise show its end, as the cursor follows it.
        if (QLineEdit* field = lineEdit(control)) {
            field->setText(q(text));
            field->setCursorPosition(0);
            // Leaves only the lambda; changing() still restores its flag.
            return;
        }
        QPlainTextEdit* edit = memo(control);
        edit->setPlainText(q(text));
        edit->moveCursor(QTextCursor::Start);
    });
}

void PanelQtWindow::appendText(Control control, const std::string& text)
{
    changing([&] {
        if (QLineEdit* field = lineEdit(control)) {
            field->setText(field->text() + q(text));
            return;
        }
        // Inserts at the very end without starting a new line, unlike appendPlainText(): "ab"
        // followed by "cd" gives "abcd", so line breaks must be part of the text.
        QTextCursor cursor(memo(control)->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(q(text));
    });
}

void PanelQtWindow::selectAll(Control control)
{
    if (QLineEdit* field = lineEdit(control))
        field->selectAll();
    else
        memo(control)->selectAll();
}

void PanelQtWindow::setHighlighted(Control control, bool red)
{
    QWidget* field = lineEdit(control);
    if (!field)
        field = memo(control);
    if (!red) {
        // Asks the application for the default palette of this kind of widget, so no earlier
        // palette has to be remembered.
        field->setPalette(QApplication::palette(field));
        return;
    }
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, QColor(255, 0, 0));
    field->setPalette(palette);
}

bool PanelQtWindow::hideServerProcessChecked() const
{
    return ui->CheckBoxHideServerProcess->isChecked();
}

void PanelQtWindow::setHideServerProcessChecked(bool checked)
{
    changing([&] { ui->CheckBoxHideServerProcess->setChecked(checked); });
}

// Touches one picture only; a caller switching from running to stopped has to set both.
void PanelQtWindow::setIndicatorVisible(Indicator indicator, bool visible)
{
    (indicator == Indicator::Image_Start ? ui->Image_Start : ui->Image_Stop)->setVisible(visible);
}

void PanelQtWindow::setStatusText(const std::string& text)
{
    m_statusText->setText(q(text));
    // The handler may block for a while yet; show the new state at once.
    if (isVisible())
        repaint();
}

void PanelQtWindow::setClockText(const std::string& text)
{
    m_clockText->setText(q(text));
}

// show() does nothing on a window already shown; hiding first makes it appear anew, after which it
// is brought to the front and given the focus.
void PanelQtWindow::showWindow()
{
    hide();
    show();
    raise();
    activateWindow();
}

void PanelQtWindow::hideWindow()
{
    hide();
}

void PanelQtWindow::minimizeWindow()
{
    showMinimized();
}

// Goes through closeEvent(), so the core's FormClose() runs here as it does for the title bar's
// button.
void PanelQtWindow::closeWindow()
{
    close();
}

void PanelQtWindow::hideTaskbarButton()
{
    // Desktops leave tool windows out of the taskbar. Changing the flags hides a shown
    // window, which every caller has done or is about to do anyway.
    setWindowFlag(Qt::Tool, true);
}

bool PanelQtWindow::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Without a system tray m_tray stays empty, and showBalloon() and removeTrayIcon() then do
// nothing. A second call replaces the earlier icon. The core pointer is copied here, so the core
// must be fully constructed before it asks for the icon.
void PanelQtWindow::showTrayIcon(const std::string& toolTip)
{
    if (!trayAvailable())
        return;
    m_tray = std::make_unique<QSystemTrayIcon>(panelIcon());
    m_tray->setToolTip(q(toolTip));
    // The icon does not take ownership of the menu, which stays with the window and outlives
    // removeTrayIcon().
    m_tray->setContextMenu(PopupMenu1);
    ControlPanel* core = m_core.get();
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [core](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click; the other reasons, such as the request for the
                // context menu, are not passed on.
                if (reason == QSystemTrayIcon::Trigger)
                    core->CoolTrayIcon1Click();
            });
    m_tray->show();
}

void PanelQtWindow::showBalloon(const std::string& title, const std::string& text, int timeoutMs)
{
    if (m_tray)
        m_tray->showMessage(q(title), q(text), QSystemTrayIcon::Information, timeoutMs);
}

void PanelQtWindow::removeTrayIcon()
{
    if (m_tray)
        m_tray->hide();
    m_tray.reset();
}

// Without a handler this blocks until the box is answered, while timers keep running. Busy must be
// off by then, as the program-wide filter would swallow the click on OK too.
void PanelQtWindow::message(const std::string& text, const std::string& caption, MessageIcon icon)
{
    if (m_messageHandler) {
        m_messageHandler(text, caption, icon);
        return;
    }
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
    case MessageIcon::None: break;
    case MessageIcon::Information: boxIcon = QMessageBox::Information; break;
    case MessageIcon::Exclamation: boxIcon = QMessageBox::Warning; break;
    case MessageIcon::Stop: boxIcon = QMessageBox::Critical; break;
    }
    QMessageBox box(boxIcon, q(caption), q(text), QMessageBox::Ok);
    box.exec();
}

// A switch, not a counter: after two calls with true a single false lets input through again.
void PanelQtWindow::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Keyboard and mouse are shut out everywhere in the program, the tray menu included,
    // while painting and timers go on.
    if (busy)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// The core finishes its closing work before closed() tells the program to end.
void PanelQtWindow::closeEvent(QCloseEvent* event)
{
    m_core->FormClose();
    event->accept();
    emit closed();
}

bool PanelQtWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While busy this object filters the whole application, and application filters run before
    // those of single widgets, so a click on either label is swallowed here as well.
    if (m_busy && isUserInput(event->type()))
        return true;
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ui->Label3)
            m_core->Label3Click();
        else if (watched == ui->Label10)
            m_core->Label10Click();
    }
    // The label's click is not consumed; the event goes on to the label as usual.
    return QWidget::eventFilter(watched, event);
}
