// The panel's one window. Every behaviour is an event handler named after its control and
// event, and one action triggers another by running the other's handler, as a click would.
// The window reaches the system only through the OsServices it is given; it owns its child
// controls, the tray menu and the clock timer through Qt's parent ownership.
#pragma once

#include "config_writer.h"
#include "os/os_services.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QLineEdit;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(OsServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up. False when another copy runs: the caller then ends with exit code 0 before
    // the window appears. A failing step ends start-up early but still returns true.
    bool FormCreate();
    void FormClose();
    void FormDestroy();

    void FillDefaults();
    void HideApplicationWindow();
    void CreateDesktopShortcut();
    bool IsInternetConnected();

    // Settings fields.
    void Server_NameChange();
    void Server_DomainChange();
    void Server_PortChange();
    void Server_MaxUserChange();
    void Server_PingChange();
    void SerVer_PublicNoticeChange();
    bool CheckBoxHideServerProcessClick();

    // Service modes and server control.
    void ButtonOutIPClick();
    void ButtonInIPClick();
    void ButtonStartServerClick();
    void ButtonStopServerClick();

    // Addresses. The refreshes answer false when they ended with an error message.
    bool ButtonGetNeiIPClick();
    bool ButtonGetWaiIPClick();
    void Button1Click();
    void Button2Click();

    // Log, clock, tray and links.
    void MemoLogChange();
    void TimerNowTimer();
    void CoolTrayIcon1Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void Button5Click();
    void ButtonUpdateClick();
    void Label3Click();
    void Label10Click();

signals:
    // The window has closed and stopped the server: the program should end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How a mode action ended: only a platform error ends the start-up that ran it.
    enum class ModeResult { Written, Refused, Failed };

    void buildControls();
    void connectHandlers();
    ModeResult applyMode(ServiceMode mode);
    void stopServer(bool closing);
    void appendLog(const QString& text);
    void showError(const QString& text);
    void setStatus(const QString& text);
    QString settingOr(const QString& name, const QString& fallback) const;
    QString programFile(const QString& name) const;
    ServerFields serverFields() const;
    void restoreStoredFields(const QStringList& configLines);
    void showFieldStarts();

    std::unique_ptr<Ui::TForm1> ui;
    OsServices m_os;
    QLabel* m_statusText = nullptr;
    QLabel* m_clockText = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QTimer* TimerNow = nullptr;
    bool m_destroyed = false;
};
