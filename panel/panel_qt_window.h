// The panel's window on Linux: the form's controls as Qt Widgets, a thin view over the core
// (ControlPanel), which does everything the form does. Each control's signal runs the core's
// handler of the same name; what the core shows arrives through PanelView. The window owns
// its child controls, the tray menu and the clock timer through Qt's parent ownership.
#pragma once

#include "core/control_panel.h"
#include "core/panel_view.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace Ui {
class PanelForm;
}

class PanelQtWindow : public QWidget, public PanelView {
    Q_OBJECT

public:
    explicit PanelQtWindow(OsServices services, QWidget* parent = nullptr);
    ~PanelQtWindow() override;

    ControlPanel& core() { return *m_core; }

    // Message boxes go to handler instead of the screen (for tests and scripted runs).
    using MessageHandler = std::function<void(const std::string&, const std::string&, MessageIcon)>;
    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }

    std::string text(Control control) const override;
    void setText(Control control, const std::string& text) override;
    void appendText(Control control, const std::string& text) override;
    void selectAll(Control control) override;
    void setHighlighted(Control control, bool red) override;
    bool hideServerProcessChecked() const override;
    void setHideServerProcessChecked(bool checked) override;
    void setIndicatorVisible(Indicator indicator, bool visible) override;
    void setStatusText(const std::string& text) override;
    void setClockText(const std::string& text) override;
    void showWindow() override;
    void hideWindow() override;
    void minimizeWindow() override;
    void closeWindow() override;
    void hideTaskbarButton() override;
    bool trayAvailable() const override;
    void showTrayIcon(const std::string& toolTip) override;
    void showBalloon(const std::string& title, const std::string& text, int timeoutMs) override;
    void removeTrayIcon() override;
    void message(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void setBusy(bool busy) override;

signals:
    // The window has closed and stopped the server: the program should end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    QLineEdit* lineEdit(Control control) const;
    QPlainTextEdit* memo(Control control) const;
    // A change the core made itself, not a person's edit.
    void changing(const std::function<void()>& change);

    std::unique_ptr<Ui::PanelForm> ui;
    QLabel* m_statusText = nullptr;
    QLabel* m_clockText = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QTimer* TimerNow = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    MessageHandler m_messageHandler;
    bool m_coreChanging = false;
    bool m_busy = false;
    std::unique_ptr<ControlPanel> m_core;
};
