// The panel's Windows window: plain Win32 controls laid out as the form has them, a thin view
// over the core (ControlPanel). Every person's action becomes a call of the core's handler; every
// answer from another thread arrives through the AnswerQueue, emptied on this thread.
#pragma once

#include "core/answer_queue.h"
#include "core/control_panel.h"
#include "core/panel_view.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>

// Control ids, for the tests that drive the window as a person would.
enum ControlId : int {
    IdPageControl1 = 100,
    IdStatusBar,
    IdServer_Name,
    IdServer_Domain,
    IdServer_Port,
    IdServer_MaxUser,
    IdServer_Ping,
    IdSerVer_PublicNotice,
    IdCheckBoxHideServerProcess,
    IdImage_Start,
    IdImage_Stop,
    IdWaiWangIP,
    IdButton2,
    IdButtonOutIP,
    IdNeiWangIP,
    IdButton1,
    IdButtonInIP,
    IdLabel3,
    IdLabel10,
    IdButtonStartServer,
    IdButtonStopServer,
    IdButtonUpdate,
    IdButton5,
    IdButtonGetNeiIP,
    IdButtonGetWaiIP,
    IdMemoConfigserver,
    IdMemoLog,
    IdMemoHelp,
    IdN1,
    IdN2,
    IdN3,
};

// The tray icon's callback message; its lParam is the mouse message, as the shell sends it.
inline constexpr UINT TrayIconMessage = WM_APP + 1;
// A worker has posted an answer.
inline constexpr UINT AnswerMessage = WM_APP + 2;
inline constexpr wchar_t PanelWindowClass[] = L"BrasswickTForm1";
// The program's own top-level window, never shown: it owns the form, so the form has no
// taskbar button of its own, and it is what hiding the program's button styles and hides.
inline constexpr wchar_t ApplicationWindowClass[] = L"BrasswickApplication";
// The form's status bar: its height, from the client area's bottom.
inline constexpr int StatusBarHeight = 19;

class PanelWin32Window final : public PanelView {
public:
    // Creates the window, hidden; the caller runs FormCreate and then show().
    PanelWin32Window(HINSTANCE instance, OsServices services, AnswerQueue& answers);
    ~PanelWin32Window() override;
    PanelWin32Window(const PanelWin32Window&) = delete;
    PanelWin32Window& operator=(const PanelWin32Window&) = delete;

    ControlPanel& core() { return *m_core; }
    HWND handle() const { return m_window; }
    void show();
    // Wakes the window's loop from any thread.
    static void wake(HWND window);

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

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK pageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam);
    // Shared by the window and its pages: the controls' notifications and colours.
    bool pageMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void buildControls();
    HWND add(HWND parent, const wchar_t* cls, const std::string& caption, DWORD style, int x, int y,
             int w, int h, int id, DWORD exStyle = 0);
    HWND control(Control control) const;
    bool multiLine(Control control) const;
    void command(int id, int code);
    void selectPage(int index);
    void addTrayIcon();
    void trayMenu();

    HINSTANCE m_instance;
    AnswerQueue& m_answers;
    HWND m_window = nullptr;
    HWND m_owner = nullptr;
    HWND m_tabs = nullptr;
    HWND m_status = nullptr;
    HWND m_pages[3] = {};
    std::map<int, HWND> m_controls;
    std::map<HWND, bool> m_red;
    HFONT m_font = nullptr;
    HBRUSH m_redBrush = nullptr;
    HBRUSH m_greenBrush = nullptr;
    HICON m_icon = nullptr;
    UINT m_taskbarCreated = 0;
    bool m_trayShown = false;
    std::wstring m_toolTip;
    bool m_coreChanging = false;
    bool m_busy = false;
    bool m_closing = false;
    std::unique_ptr<ControlPanel> m_core;
};
