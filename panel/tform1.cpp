/*
 * Builds the panel's window, ties its controls to their handlers and runs start-up. The
 * constructor only makes controls and connections; FormCreate then fills the fields with defaults,
 * lays the values from zembrola.ini over them, and brings back the remembered service mode and
 * check box. The setting fields are wired to ButtonStopServerClick, and their signals also fire
 * when code changes the text, so filling the form runs the stop action as well. FormDestroy cuts
 * the handlers off before the child objects die.
 */
#include "tform1.h"

#include "panel_texts.h"
#include "text_lines.h"
#include "ui_tform1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>

namespace {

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
        // Only the tab's vertical space is replaced; other metrics come from the base style.
        if (metric == PM_TabBarTabVSpace)
            return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

TForm1::TForm1(OsServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TForm1>()), m_os(services)
{
    // Controls first: connectHandlers needs the timer and menu actions made here, and the help
    // text set on the way runs no handler yet.
    buildControls();
    connectHandlers();
}

TForm1::~TForm1()
{
    // May follow an earlier FormDestroy; m_destroyed turns the second call into a no-op.
    FormDestroy();
}

void TForm1::buildControls()
{
    // In place before the labels are measured by adjustSize further down.
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    setFont(font);

    ui->setupUi(this);
    setWindowTitle(PanelTexts::Title);
    setWindowIcon(panelIcon());
    setFixedSize(460, 400);
    // Centre minus half the window: an available area of 1920 x 1040 at the origin has its centre
    // at (959, 519), the window's own is (229, 199), so it moves to (730, 320).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Tabs as low as the font allows, so that the lowest row of the first page fits in it.
    if (QTabBar* tabs = ui->PageControl1->findChild<QTabBar*>()) {
        auto* compact = new CompactTabStyle;
        // QWidget::setStyle takes no ownership, so the window becomes the style's parent and
        // deletes it.
        compact->setParent(this);
        tabs->setStyle(compact);
    }

    // Labels size themselves to their captions.
    for (QLabel* label : findChildren<QLabel*>()) {
        // The name test leaves Image_Start and Image_Stop at the size the form gives them.
        if (label->objectName().startsWith(QLatin1String("Label")))
            label->adjustSize();
    }
    ui->Image_Start->setPixmap(solidSquare(QColor(0, 255, 0)));
    ui->Image_Stop->setPixmap(solidSquare(QColor(255, 0, 0)));
    // A QLabel has no clicked signal; eventFilter turns left-button releases on these two into
    // Label3Click and Label10Click.
    ui->Label3->installEventFilter(this);
    ui->Label10->installEventFilter(this);
    TextLines::setLines(*ui->MemoHelp, PanelTexts::helpLines());

    ui->StatusBar->setSizeGripEnabled(false);
    m_statusText = new QLabel(ui->StatusBar);
    m_statusText->setObjectName(QStringLiteral("StatusPanel0"));
    m_statusText->setFixedWidth(250);
    m_clockText = new QLabel(ui->StatusBar);
    m_clockText->setObjectName(QStringLiteral("StatusPanel1"));
    ui->StatusBar->addWidget(m_statusText);
    // The stretch of 1 gives the clock whatever width is left beside the 250 pixels of status
    // text.
    ui->StatusBar->addWidget(m_clockText, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("显示窗口"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("隐藏窗口"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = PopupMenu1->addAction(QStringLiteral("退出程序"));
    N3->setObjectName(QStringLiteral("N3"));

    // TimerNowTimer refreshes the clock label once a second, and appendLog stamps its lines from
    // that label, not from the clock.
    TimerNow = new QTimer(this);
    TimerNow->setObjectName(QStringLiteral("TimerNow"));
    TimerNow->setInterval(1000);
    TimerNow->start();
}

void TForm1::connectHandlers()
{
    // textChanged, unlike textEdited, also reports changes made by setText, which is why
    // FillDefaults and restoreStoredFields reach these handlers too.
    connect(ui->Server_Name, &QLineEdit::textChanged, this, &TForm1::Server_NameChange);
    connect(ui->Server_Domain, &QLineEdit::textChanged, this, &TForm1::Server_DomainChange);
    connect(ui->Server_Port, &QLineEdit::textChanged, this, &TForm1::Server_PortChange);
    connect(ui->Server_MaxUser, &QLineEdit::textChanged, this, &TForm1::Server_MaxUserChange);
    connect(ui->Server_Ping, &QLineEdit::textChanged, this, &TForm1::Server_PingChange);
    connect(ui->SerVer_PublicNotice, &QPlainTextEdit::textChanged, this,
            &TForm1::SerVer_PublicNoticeChange);
    // The handler's bool matters to FormCreate, which calls it directly; a click drops it. As
    // toggled also fires on setChecked, FormCreate blocks the signal when it restores the box.
    connect(ui->CheckBoxHideServerProcess, &QCheckBox::toggled, this,
            [this] { CheckBoxHideServerProcessClick(); });

    connect(ui->ButtonOutIP, &QPushButton::clicked, this, &TForm1::ButtonOutIPClick);
    connect(ui->ButtonInIP, &QPushButton::clicked, this, &TForm1::ButtonInIPClick);
    connect(ui->ButtonStartServer, &QPushButton::clicked, this, &TForm1::ButtonStartServerClick);
    connect(ui->ButtonStopServer, &QPushButton::clicked, this, &TForm1::ButtonStopServerClick);
    connect(ui->ButtonGetNeiIP, &QPushButton::clicked, this, [this] { ButtonGetNeiIPClick(); });
    connect(ui->ButtonGetWaiIP, &QPushButton::clicked, this, [this] { ButtonGetWaiIPClick(); });
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    connect(ui->MemoLog, &QPlainTextEdit::textChanged, this, &TForm1::MemoLogChange);
    connect(TimerNow, &QTimer::timeout, this, &TForm1::TimerNowTimer);
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(N3, &QAction::triggered, this, &TForm1::N3Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui->ButtonUpdate, &QPushButton::clicked, this, &TForm1::ButtonUpdateClick);
}

bool TForm1::FormCreate()
{
    for (const QString& line : PanelTexts::officialInfoLines())
        TextLines::appendLine(*ui->MemoHelp, line);

    // The lock comes before the tray icon, the shortcut, the files and above all FillDefaults: its
    // field changes run the stop action, which would kill the server the first copy is running.
    if (!m_os.instanceLock.acquire(PanelTexts::Title)) {
        m_os.dialogs.message(PanelTexts::AlreadyRunning, PanelTexts::HintCaption,
                             Dialogs::Icon::Exclamation);
        return false;
    }

    HideApplicationWindow();
    m_os.tray.show(PanelTexts::TrayToolTip, panelIcon(), PopupMenu1,
                   [this] { CoolTrayIcon1Click(); });
    CreateDesktopShortcut();
    FillDefaults();

    QString error;
    const std::optional<QStringList> config =
        TextLines::loadFile(programFile(QStringLiteral("zembrola.ini")), &error);
    // Without a readable zembrola.ini the fields keep their defaults, and neither the settings key
    // nor the remembered mode is touched.
    if (!config) {
        showError(error);
        return true;
    }
    // The backup is taken from the memo's lines, and before applyMode below can rewrite
    // zembrola.ini, so it holds the configuration as this start found it.
    TextLines::setLines(*ui->MemoConfigserver, *config);
    if (!TextLines::saveFile(programFile(QStringLiteral("zembrola.ini.bak")),
                             TextLines::lines(*ui->MemoConfigserver), &error)) {
        showError(error);
        return true;
    }
    // Without this every start would put the defaults back, and a remembered mode would then
    // overwrite the operator's settings in zembrola.ini.
    restoreStoredFields(*config);

    error = m_os.settings.createKey();
    if (!error.isEmpty()) {
        showError(error);
        return true;
    }

    // A missing or unknown IpType leaves mode at Refused: no mode is applied and start-up goes on.
    const QString ipType = m_os.settings.value(QStringLiteral("IpType")).value_or(QString());
    ModeResult mode = ModeResult::Refused;
    if (ipType == QLatin1String("InIp"))
        mode = applyMode(ServiceMode::Lan);
    else if (ipType == QLatin1String("OutIp"))
        mode = applyMode(ServiceMode::Public);
    // Refused does not stop here; Failed has already shown its message.
    if (mode == ModeResult::Failed)
        return true;

    // A missing value is an empty optional, which equals no string, so the box then counts as
    // unchecked.
    const bool hide =
        m_os.settings.value(QStringLiteral("HideServerProcess")) == QStringLiteral("True");
    if (ui->CheckBoxHideServerProcess->isChecked() != hide) {
        // Blocked so that the handler runs once, through the direct call below, where a failure
        // can be seen and end start-up.
        const QSignalBlocker blocker(ui->CheckBoxHideServerProcess);
        ui->CheckBoxHideServerProcess->setChecked(hide);
        if (!CheckBoxHideServerProcessClick())
            return true;
    }

    // Fills the address fields also when no mode was remembered. A failed LAN lookup skips the
    // public one.
    if (!ButtonGetNeiIPClick() || !ButtonGetWaiIPClick())
        return true;

    m_os.tray.showBalloon(PanelTexts::BalloonTitle, PanelTexts::BalloonText, 10000);
    return true;
}

void TForm1::FillDefaults()
{
    // The notice has to be emptied in any case, since appendLine below adds to whatever text is
    // there.
    ui->Server_Name->clear();
    ui->Server_Domain->clear();
    ui->Server_Ping->clear();
    ui->Server_Port->clear();
    ui->SerVer_PublicNotice->clear();
    ui->Server_MaxUser->clear();

    ui->Server_Name->setText(PanelTexts::defaultServerName());
    ui->Server_Domain->setText(PanelTexts::DefaultDomain);
    ui->Server_Ping->setText(PanelTexts::DefaultPing);
    ui->Server_Port->setText(PanelTexts::DefaultPort);
    for (const QString& line : PanelTexts::defaultNoticeLines())
        TextLines::appendLine(*ui->SerVer_PublicNotice, line);
    ui->Server_MaxUser->setText(PanelTexts::DefaultMaxUser);
    showFieldStarts();
}

// Lays the stored values over the defaults. A key absent from the file comes as an empty optional
// and leaves its field alone; a file without a ping value, for example, keeps DefaultPing.
void TForm1::restoreStoredFields(const QStringList& configLines)
{
    const StoredFields stored = readStoredFields(configLines);
    const auto restore = [](QLineEdit* field, const std::optional<QString>& value) {
        if (value)
            field->setText(*value);
    };
    restore(ui->Server_Name, stored.name);
    restore(ui->Server_Domain, stored.domain);
    restore(ui->Server_Port, stored.port);
    restore(ui->Server_MaxUser, stored.maxUser);
    restore(ui->Server_Ping, stored.ping);
    // A stored notice with no lines still clears the default one; only an absent notice keeps it.
    if (stored.notice)
        TextLines::setLines(*ui->SerVer_PublicNotice, *stored.notice);
    showFieldStarts();
}

// A long value set in code would otherwise show its end, as the cursor follows the text.
void TForm1::showFieldStarts()
{
    for (QLineEdit* field :
         {ui->Server_Name, ui->Server_Domain, ui->Server_Port, ui->Server_MaxUser, ui->Server_Ping})
        field->setCursorPosition(0);
    ui->SerVer_PublicNotice->moveCursor(QTextCursor::Start);
}

// Any edit of a setting stops the server: what runs no longer matches what the fields say.
void TForm1::Server_NameChange()
{
    ButtonStopServerClick();
}
void TForm1::Server_DomainChange()
{
    ButtonStopServerClick();
}
void TForm1::Server_PortChange()
{
    ButtonStopServerClick();
}
void TForm1::Server_MaxUserChange()
{
    ButtonStopServerClick();
}
void TForm1::Server_PingChange()
{
    ButtonStopServerClick();
}
void TForm1::SerVer_PublicNoticeChange()
{
    ButtonStopServerClick();
}

bool TForm1::CheckBoxHideServerProcessClick()
{
    // FormCreate compares against exactly "True", so both places must keep the same spelling.
    const QString error = m_os.settings.setValue(QStringLiteral("HideServerProcess"),
                                                 ui->CheckBoxHideServerProcess->isChecked()
                                                     ? QStringLiteral("True")
                                                     : QStringLiteral("False"));
    if (!error.isEmpty()) {
        showError(error);
        return false;
    }
    return true;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The server is stopped before closed() goes out, as whoever receives that signal may end the
    // program.
    FormClose();
    event->accept();
    emit closed();
}

void TForm1::FormClose()
{
    // The closing flag leaves the two indicator pictures as they are; the log line, the kill and
    // the status text still happen.
    stopServer(true);
}

void TForm1::FormDestroy()
{
    if (m_destroyed)
        return;
    // Set before the work, so that a further call, such as the destructor's, returns at once.
    m_destroyed = true;
    TimerNow->stop();
    // The children die after this object: none of their last signals may reach a handler.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    // The tray was given PopupMenu1 and a callback that captures this, so it has to let go before
    // either dies.
    m_os.tray.remove();
}

void TForm1::showError(const QString& text)
{
    m_os.dialogs.message(text, PanelTexts::Title, Dialogs::Icon::Stop);
}

QString TForm1::settingOr(const QString& name, const QString& fallback) const
{
    // An empty stored value counts as unset and yields the fallback, just as a missing one does.
    const std::optional<QString> value = m_os.settings.value(name);
    return value && !value->isEmpty() ? *value : fallback;
}

QString TForm1::programFile(const QString& name) const
{
    // Resolved against the program's folder, so the files do not depend on the current directory.
    return QDir(m_os.location.folder).filePath(name);
}

ServerFields TForm1::serverFields() const
{
    // Filled by position: name, domain, port, maximum users, ping, notice. Reordering the members
    // of ServerFields would swap values without a compile error.
    return ServerFields{ui->Server_Name->text(), ui->Server_Domain->text(),
                        ui->Server_Port->text(), ui->Server_MaxUser->text(),
                        ui->Server_Ping->text(), TextLines::lines(*ui->SerVer_PublicNotice)};
}
