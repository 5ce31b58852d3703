/*
 * Shows the panel with plain Win32 controls and serves as the view a ControlPanel core works
 * through. The core reads and sets controls by way of the methods here; user input travels back
 * from pageProc or windowProc through pageMessage and command to the core's handlers. m_controls
 * maps control ids to window handles, and m_coreChanging marks text the core itself is setting, so
 * that it does not return as a user's edit. Answers queued for the core are run from the message
 * loop, on AnswerMessage or at the latest on a clock tick. Controls must exist before the core is
 * made, and the core must outlive the window's WM_DESTROY.
 */
#include "panel_win32_window.h"

#include "core/panel_texts.h"
#include "os/windows_services.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

using brasswick::win32::utf8;
using brasswick::win32::wide;

namespace {

// The area inside the frame; the constructor adds caption and borders to it.
constexpr int ClientWidth = 460;
constexpr int ClientHeight = 400;
constexpr DWORD FrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT_PTR ClockTimer = 1;
constexpr wchar_t PageClass[] = L"BrasswickPage";

// The edit controls want CR LF between lines; the core speaks "\n".
std::wstring toEdit(const std::string& text)
{
    std::wstring out;
    // A "\n" that already follows a CR gets no second one: "a\nb" becomes "a\r\nb", and "a\r\nb"
    // stays as it is.
    for (const wchar_t c : wide(text)) {
        if (c == L'\n' && (out.empty() || out.back() != L'\r'))
            out += L'\r';
        out += c;
    }
    return out;
}

std::string fromEdit(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Drops a CR only directly before LF; a lone CR stays in the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            continue;
        out += text[i];
    }
    return utf8(out);
}

std::wstring windowText(HWND control)
{
    // One place more than the length for the terminating zero. The reported length may exceed the
    // real one, so the text is cut to the count actually copied, or to nothing on failure.
    const int n = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

template <std::size_t N> void copyInto(wchar_t (&to)[N], const std::wstring& from)
{
    // wcsncpy leaves a text that is too long without an end, hence the zero in the last place:
    // with N = 64, at most 63 characters are kept.
    std::wcsncpy(to, from.c_str(), N - 1);
    to[N - 1] = L'\0';
}

// 32 x 32 in a handful of flat colours, as the resource's picture when that is missing.
HICON loadIcon(HINSTANCE instance)
{
    // Icons from LoadIconW are shared, so the destructor does not destroy m_icon.
    if (HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(1)))
        return icon;
    return LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
}

}  // namespace

PanelWin32Window::PanelWin32Window(HINSTANCE instance, OsServices services, AnswerQueue& answers)
    : m_instance(instance), m_answers(answers)
{
    // The order matters from here on: classes, font and brushes before the windows that use them,
    // controls before the core that fills them, and the timer last, as its ticks go to the core.
    INITCOMMONCONTROLSEX common = {sizeof common, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&common);
    m_icon = loadIcon(instance);

    // One structure serves three registrations; only procedure, name and icons change in between.
    WNDCLASSEXW cls = {};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.hIcon = m_icon;
    cls.hIconSm = m_icon;
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    cls.lpszClassName = PanelWindowClass;
    RegisterClassExW(&cls);
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = ApplicationWindowClass;
    RegisterClassExW(&cls);
    cls.lpfnWndProc = pageProc;
    cls.hIcon = nullptr;
    cls.hIconSm = nullptr;
    cls.lpszClassName = PageClass;
    RegisterClassExW(&cls);

    // A negative height asks for characters 12 units high rather than for a line cell of that
    // height.
    m_font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         FIXED_PITCH | FF_MODERN, L"宋体");
    m_redBrush = CreateSolidBrush(RGB(255, 0, 0));
    m_greenBrush = CreateSolidBrush(RGB(0, 255, 0));
    // The shell broadcasts this message when the taskbar is created anew; handle then puts the
    // tray icon back.
    m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

    RECT frame = {0, 0, ClientWidth, ClientHeight};
    // Grows the wanted client area to the outer size CreateWindowExW expects; in a work area from
    // 0 to 1920, a w of 470 gives x = (1920 - 470) / 2 = 725.
    AdjustWindowRectEx(&frame, FrameStyle, FALSE, 0);
    const int w = frame.right - frame.left;
    const int h = frame.bottom - frame.top;
    RECT desk = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
    const int x = desk.left + (desk.right - desk.left - w) / 2;
    const int y = desk.top + (desk.bottom - desk.top - h) / 2;
    // An owned window has no taskbar button of its own, and this owner is a hidden tool window, so
    // the panel stays out of the taskbar.
    m_owner =
        CreateWindowExW(WS_EX_TOOLWINDOW, ApplicationWindowClass, wide(PanelTexts::Title).c_str(),
                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    // The last argument carries this to windowProc, which stores it, and sets m_window, while the
    // call is still running.
    m_window = CreateWindowExW(0, PanelWindowClass, wide(PanelTexts::Title).c_str(), FrameStyle, x,
                               y, w, h, m_owner, nullptr, instance, this);
    buildControls();
    m_core = std::make_unique<ControlPanel>(std::move(services), *this);
    SetTimer(m_window, ClockTimer, 1000, nullptr);
}

PanelWin32Window::~PanelWin32Window()
{
    // The window goes while the core still lives, because WM_DESTROY calls FormDestroy on it.
    // After an ordinary close m_window is already null. Font and brushes come last, since controls
    // use them until they are destroyed.
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
    m_core.reset();
    if (m_owner && IsWindow(m_owner))
        DestroyWindow(m_owner);
    DeleteObject(m_font);
    DeleteObject(m_redBrush);
    DeleteObject(m_greenBrush);
}

void PanelWin32Window::show()
{
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
}

void PanelWin32Window::wake(HWND window)
{
    // Posting returns at once and works from any thread; the answers themselves run later on the
    // window's own thread.
    PostMessageW(window, AnswerMessage, 0, 0);
}

// Creates a visible child control in the panel's font. A width of 0 means "measure the caption"
// and makes h irrelevant; an id of 0 means the control is never looked up again and is left out of
// m_controls.
HWND PanelWin32Window::add(HWND parent, const wchar_t* cls, const std::string& caption, DWORD style,
                           int x, int y, int w, int h, int id, DWORD exStyle)
{
    const std::wstring text = wide(caption);
    if (w == 0) {
        // A label is as large as its caption.
        HDC dc = GetDC(parent);
        // The caption must be measured in the font it will be drawn in, and the old font goes back
        // before the device context is released.
        HGDIOBJ old = SelectObject(dc, m_font);
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(parent, dc);
        w = size.cx;
        h = size.cy;
        // A font a little wider than measured must not wrap the caption's last word away.
        if (std::wstring(cls) == L"STATIC")
            style |= SS_LEFTNOWORDWRAP;
    }
    // For a child window the menu argument carries the control id, which comes back in the low
    // word of WM_COMMAND.
    HWND hwnd = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w,
                                h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                m_instance, nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    if (id)
        m_controls[id] = hwnd;
    return hwnd;
}

void PanelWin32Window::buildControls()
{
    m_tabs = add(m_window, WC_TABCONTROLW, "", WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0,
                 ClientWidth, 377, IdPageControl1, WS_EX_CONTROLPARENT);
    const char* captions[] = {"环境配置", "日志记录", "帮助信息"};
    for (int i = 0; i < 3; ++i) {
        const std::wstring caption = wide(captions[i]);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(caption.c_str());
        TabCtrl_InsertItem(m_tabs, i, &item);
    }
    RECT area = {0, 0, ClientWidth, 377};
    // Shrinks the tab control's area to what the captions and border leave. The result serves
    // directly as page coordinates, since the pages are children of m_tabs and area starts at its
    // corner.
    TabCtrl_AdjustRect(m_tabs, FALSE, &area);
    const int pw = area.right - area.left;
    const int ph = area.bottom - area.top;
    for (int i = 0; i < 3; ++i) {
        // Controls sit on these pages rather than on m_tabs, so that their notifications reach
        // pageProc and not the tab control's own procedure. The pages start hidden; selectPage
        // shows one.
        m_pages[i] =
            CreateWindowExW(WS_EX_CONTROLPARENT, PageClass, L"", WS_CHILD | WS_CLIPSIBLINGS,
                            area.left, area.top, pw, ph, m_tabs, nullptr, m_instance, nullptr);
        // Until this is set, pageProc finds no object and leaves the page's messages to the
        // default procedure.
        SetWindowLongPtrW(m_pages[i], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    HWND page = m_pages[0];
    const DWORD edit = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    // ES_WANTRETURN lets Enter start a new line although IsDialogMessageW in the main loop would
    // otherwise take the key.
    const DWORD memo =
        WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_AUTOHSCROLL;
    const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
    // GroupBox1's controls, placed from its corner at (0, 0).
    add(page, L"STATIC", "服务器名称：", 0, 8, 28, 0, 0, 0);
    add(page, L"EDIT", "", edit, 70, 23, 146, 20, IdServer_Name);
    add(page, L"STATIC", "服务器区域：", 0, 232, 27, 0, 0, 0);
    add(page, L"EDIT", "", edit, 294, 23, 146, 20, IdServer_Domain);
    add(page, L"STATIC", "服务器端口：", 0, 8, 49, 0, 0, 0);
    add(page, L"EDIT", "", edit, 70, 46, 146, 20, IdServer_Port);
    add(page, L"STATIC", "最大用户数：", 0, 232, 50, 0, 0, 0);
    add(page, L"EDIT", "", edit, 294, 46, 146, 20, IdServer_MaxUser);
    add(page, L"STATIC", "Ping值限制：", 0, 232, 73, 0, 0, 0);
    add(page, L"EDIT", "", edit, 294, 69, 146, 20, IdServer_Ping);
    add(page, L"STATIC", "服务器公告", 0, 9, 76, 0, 0, 0);
    add(page, L"EDIT", "", memo | WS_VSCROLL | WS_HSCROLL, 9, 91, 431, 109, IdSerVer_PublicNotice);
    add(page, L"BUTTON", "隐藏街机服务器进程...", WS_TABSTOP | BS_AUTOCHECKBOX, 12, 209, 153, 17,
        IdCheckBoxHideServerProcess);
    add(page, L"STATIC", "", 0, 354, 204, 39, 21, IdImage_Start);
    add(page, L"STATIC", "", 0, 394, 204, 39, 21, IdImage_Stop);
    // GroupBox2's controls, from its corner at (0, 234).
    constexpr int g2 = 234;
    // Rows in this box are g2 plus their distance from its corner: the label stands at 234 + 28 =
    // 262 on the page.
    add(page, L"STATIC", "公网IP：", 0, 48, g2 + 28, 0, 0, 0);
    add(page, L"EDIT", "", edit, 86, g2 + 24, 121, 20, IdWaiWangIP);
    add(page, L"BUTTON", "复制IP", button, 216, g2 + 23, 49, 21, IdButton2);
    add(page, L"BUTTON", "提供公网街机对战服务", button, 271, g2 + 23, 174, 21, IdButtonOutIP);
    add(page, L"STATIC", "内网IP：", 0, 49, g2 + 52, 0, 0, 0);
    add(page, L"EDIT", "", edit, 86, g2 + 48, 121, 20, IdNeiWangIP);
    add(page, L"BUTTON", "复制IP", button, 216, g2 + 47, 49, 21, IdButton1);
    add(page, L"BUTTON", "提供局域网网街机对战服务", button, 271, g2 + 47, 174, 21, IdButtonInIP);
    // The page's own row.
    add(page, L"STATIC", "当前版本：V0.1 测试版", SS_NOTIFY, 1, 317, 0, 0, IdLabel3);
    // Without SS_NOTIFY a static control reports no STN_CLICKED, and command would never hear of a
    // click on this label or the one above.
    add(page, L"STATIC", "提交程序Bug", SS_NOTIFY, 24, 336, 0, 0, IdLabel10);
    add(page, L"BUTTON", "开启服务", button, 133, 317, 75, 25, IdButtonStartServer);
    add(page, L"BUTTON", "停止服务", button, 213, 317, 75, 25, IdButtonStopServer);
    add(page, L"BUTTON", "官方网站", button, 293, 317, 75, 25, IdButtonUpdate);
    add(page, L"BUTTON", "系统托盘↓", button, 373, 317, 75, 25, IdButton5);
    // Helpers right of what the page shows: start-up and the mode actions click them.
    add(page, L"BUTTON", "ButtonGetNeiIP", 0, 472, 10, 75, 25, IdButtonGetNeiIP);
    add(page, L"BUTTON", "ButtonGetWaiIP", 0, 472, 40, 75, 25, IdButtonGetWaiIP);
    add(page, L"EDIT", "", memo & ~WS_TABSTOP, 472, 70, 100, 100, IdMemoConfigserver);
    // Never seen, so never reached by Tab either.
    for (const int id : {IdButtonGetNeiIP, IdButtonGetWaiIP, IdMemoConfigserver})
        ShowWindow(m_controls[id], SW_HIDE);
    // Last, so that they lie beneath the controls they frame.
    add(page, L"BUTTON", "1. 先修改下信息", BS_GROUPBOX | WS_CLIPSIBLINGS, 0, 0, 450, 231, 0);
    add(page, L"BUTTON", "2. 街机选择服务模式", BS_GROUPBOX | WS_CLIPSIBLINGS, 0, 234, 450, 73, 0);
    // Both indicators start hidden and appear through setIndicatorVisible.
    ShowWindow(m_controls[IdImage_Start], SW_HIDE);
    ShowWindow(m_controls[IdImage_Stop], SW_HIDE);

    // The two memos fill their pages, so their size comes from the adjusted tab area.
    add(m_pages[1], L"EDIT", "", memo | WS_VSCROLL, 0, 0, pw, ph, IdMemoLog);
    add(m_pages[2], L"EDIT", "", memo | WS_VSCROLL, 0, 0, pw, ph, IdMemoHelp);
    // No length limit but memory's: the ini and the log may run long.
    for (const int id : {IdSerVer_PublicNotice, IdMemoConfigserver, IdMemoLog, IdMemoHelp})
        SendMessageW(m_controls[id], EM_SETLIMITTEXT, 0, 0);

    // At the form's own height, below the page control rather than over its bottom edge:
    // left to itself the bar takes the height its font asks for and aligns to the bottom.
    m_status = add(m_window, STATUSCLASSNAMEW, "", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                   0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight, IdStatusBar);
    // The first part ends at x = 250 and the second, with -1, runs to the right edge;
    // setStatusText writes part 0 and setClockText part 1.
    int parts[] = {250, -1};
    SendMessageW(m_status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    selectPage(0);
}

void PanelWin32Window::selectPage(int index)
{
    // Setting the selection from code sends no TCN_SELCHANGE, so this does not call itself again
    // through handle.
    TabCtrl_SetCurSel(m_tabs, index);
    for (int i = 0; i < 3; ++i)
        ShowWindow(m_pages[i], i == index ? SW_SHOW : SW_HIDE);
}

// Translates the core's control names into window handles. A new Control needs a case here and a
// control with that id in buildControls; otherwise at() throws.
HWND PanelWin32Window::control(Control which) const
{
    int id = 0;
    switch (which) {
    case Control::Server_Name: id = IdServer_Name; break;
    case Control::Server_Domain: id = IdServer_Domain; break;
    case Control::Server_Port: id = IdServer_Port; break;
    case Control::Server_MaxUser: id = IdServer_MaxUser; break;
    case Control::Server_Ping: id = IdServer_Ping; break;
    case Control::SerVer_PublicNotice: id = IdSerVer_PublicNotice; break;
    case Control::WaiWangIP: id = IdWaiWangIP; break;
    case Control::NeiWangIP: id = IdNeiWangIP; break;
    case Control::MemoConfigserver: id = IdMemoConfigserver; break;
    case Control::MemoLog: id = IdMemoLog; break;
    case Control::MemoHelp: id = IdMemoHelp; break;
    }
    return m_controls.at(id);
}

// Must name the controls built with the memo styles: it decides whether line breaks are converted
// on the way into the control.
bool PanelWin32Window::multiLine(Control which) const
{
    return which == Control::SerVer_PublicNotice || which == Control::MemoConfigserver
           || which == Control::MemoLog || which == Control::MemoHelp;
}

std::string PanelWin32Window::text(Control which) const
{
    return fromEdit(windowText(control(which)));
}

void PanelWin32Window::setText(Control which, const std::string& text)
{
    // The earlier value is put back at the end rather than false, so a nested call does not lift
    // the mark of the outer one. EN_CHANGE is sent while the text is being set, when command still
    // sees the mark.
    const bool outer = m_coreChanging;
    m_coreChanging = true;
    HWND edit = control(which);
    SetWindowTextW(edit, multiLine(which) ? toEdit(text).c_str() : wide(text).c_str());
    // Caret and view go to the start, so that a long value shows its beginning.
    SendMessageW(edit, EM_SETSEL, 0, 0);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    m_coreChanging = outer;
}

void PanelWin32Window::appendText(Control which, const std::string& text)
{
    const bool outer = m_coreChanging;
    m_coreChanging = true;
    HWND edit = control(which);
    const int end = GetWindowTextLengthW(edit);
    // An empty selection at the end makes EM_REPLACESEL insert there, without replacing anything
    // the user had selected.
    SendMessageW(edit, EM_SETSEL, end, end);
    SendMessageW(edit, EM_REPLACESEL, FALSE,
                 reinterpret_cast<LPARAM>((multiLine(which) ? toEdit(text) : wide(text)).c_str()));
    // The log follows its newest line; the notice and the help are read from their top.
    if (which != Control::MemoLog) {
        SendMessageW(edit, EM_SETSEL, 0, 0);
        SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    }
    m_coreChanging = outer;
}

void PanelWin32Window::selectAll(Control which)
{
    SendMessageW(control(which), EM_SETSEL, 0, -1);
}

void PanelWin32Window::setHighlighted(Control which, bool red)
{
    HWND edit = control(which);
    // Only recorded here; the colour is chosen in pageMessage when the edit asks for it on
    // painting, hence the repaint request.
    m_red[edit] = red;
    InvalidateRect(edit, nullptr, TRUE);
}

bool PanelWin32Window::hideServerProcessChecked() const
{
    return SendMessageW(m_controls.at(IdCheckBoxHideServerProcess), BM_GETCHECK, 0, 0)
           == BST_CHECKED;
}

void PanelWin32Window::setHideServerProcessChecked(bool checked)
{
    // BM_SETCHECK sends no click: the core runs the handler itself.
    SendMessageW(m_controls.at(IdCheckBoxHideServerProcess), BM_SETCHECK,
                 checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void PanelWin32Window::setIndicatorVisible(Indicator indicator, bool visible)
{
    ShowWindow(m_controls.at(indicator == Indicator::Image_Start ? IdImage_Start : IdImage_Stop),
               visible ? SW_SHOW : SW_HIDE);
}

void PanelWin32Window::setStatusText(const std::string& text)
{
    SendMessageW(m_status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
    // The handler may block for a while yet; show the new state at once.
    UpdateWindow(m_status);
}

void PanelWin32Window::setClockText(const std::string& text)
{
    SendMessageW(m_status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(wide(text).c_str()));
}

void PanelWin32Window::showWindow()
{
    // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE. Hiding
    // first makes the window appear afresh even when it was already visible.
    const bool minimized = IsIconic(m_window) != FALSE;
    ShowWindow(m_window, SW_HIDE);
    ShowWindow(m_window, minimized ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_window);
}

void PanelWin32Window::hideWindow()
{
    ShowWindow(m_window, SW_HIDE);
}

void PanelWin32Window::minimizeWindow()
{
    ShowWindow(m_window, SW_MINIMIZE);
}

void PanelWin32Window::closeWindow()
{
    // Not from inside the handler that asked: the window goes when its loop comes back.
    PostMessageW(m_window, WM_CLOSE, 0, 0);
}

void PanelWin32Window::hideTaskbarButton()
{
    // The form keeps its caption, system menu and minimise button: only the program's owner
    // window, which would carry the button, becomes a tool window and stays hidden.
    const LONG_PTR ex = GetWindowLongPtrW(m_owner, GWL_EXSTYLE) | WS_EX_TOOLWINDOW;
    SetWindowLongPtrW(m_owner, GWL_EXSTYLE, ex);
    ShowWindowAsync(m_owner, SW_HIDE);
}

bool PanelWin32Window::trayAvailable() const
{
    return true;
}

void PanelWin32Window::addTrayIcon()
{
    // Also run by handle when the taskbar returns, which is why the tool tip is kept in m_toolTip.
    // Window and uID together name the icon, so showBalloon and removeTrayIcon must use the same
    // pair.
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = TrayIconMessage;
    data.hIcon = m_icon;
    copyInto(data.szTip, m_toolTip);
    Shell_NotifyIconW(NIM_ADD, &data);
}

void PanelWin32Window::showTrayIcon(const std::string& toolTip)
{
    m_toolTip = wide(toolTip);
    m_trayShown = true;
    addTrayIcon();
}

void PanelWin32Window::showBalloon(const std::string& title, const std::string& text, int timeoutMs)
{
    if (!m_trayShown)
        return;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = 1;
    // Only the balloon's fields are flagged, so icon, tool tip and callback message stay as they
    // were added.
    data.uFlags = NIF_INFO;
    copyInto(data.szInfoTitle, wide(title));
    copyInto(data.szInfo, wide(text));
    data.uTimeout = static_cast<UINT>(timeoutMs);
    data.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void PanelWin32Window::removeTrayIcon()
{
    if (!m_trayShown)
        return;
    // Cleared so that a repeated call does nothing and a returning taskbar does not bring the icon
    // back.
    m_trayShown = false;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void PanelWin32Window::message(const std::string& text, const std::string& caption,
                               MessageIcon icon)
{
    UINT type = MB_OK;
    switch (icon) {
    case MessageIcon::None: break;
    case MessageIcon::Information: type |= MB_ICONINFORMATION; break;
    case MessageIcon::Exclamation: type |= MB_ICONEXCLAMATION; break;
    case MessageIcon::Stop: type |= MB_ICONSTOP; break;
    }
    // Owned by the window only while a person can see it; a hidden owner would hide the box.
    // In front of everything, so that no console of the server's covers it while the window
    // waits for it, disabled.
    type |= MB_SETFOREGROUND;
    HWND owner = IsWindowVisible(m_window) ? m_window : nullptr;
    // The box runs a message loop of its own: clock ticks and queued answers can reach the core
    // before this call returns.
    MessageBoxW(owner, wide(text).c_str(), wide(caption).c_str(), type);
}

void PanelWin32Window::setBusy(bool busy)
{
    // A disabled window takes no keyboard or mouse input, and still paints and ticks.
    m_busy = busy;
    // Tray messages still arrive at a disabled window, so handle tests m_busy for the icon and its
    // menu as well.
    EnableWindow(m_window, busy ? FALSE : TRUE);
}

void PanelWin32Window::trayMenu()
{
    // Made for each click and destroyed after it. The chosen item arrives as a WM_COMMAND with
    // lParam 0, which handle passes to command.
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, IdN1, wide("显示窗口").c_str());
    AppendMenuW(menu, MF_STRING, IdN2, wide("隐藏窗口").c_str());
    AppendMenuW(menu, MF_STRING, IdN3, wide("退出程序").c_str());
    POINT at = {};
    GetCursorPos(&at);
    // Without the foreground the menu would stay open after a click elsewhere.
    SetForegroundWindow(m_window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, m_window, nullptr);
    // An empty message gives the window's loop a turn after the menu, so that the menu also closes
    // properly the next time it is opened.
    PostMessageW(m_window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void PanelWin32Window::command(int id, int code)
{
    ControlPanel& core = *m_core;
    // Other edit notifications, such as a focus change, are ignored, and so are changes made under
    // m_coreChanging.
    const auto edited = [&](Control which) {
        if (code == EN_CHANGE && !m_coreChanging)
            core.ControlChanged(which);
    };
    switch (id) {
    case IdServer_Name: edited(Control::Server_Name); return;
    case IdServer_Domain: edited(Control::Server_Domain); return;
    case IdServer_Port: edited(Control::Server_Port); return;
    case IdServer_MaxUser: edited(Control::Server_MaxUser); return;
    case IdServer_Ping: edited(Control::Server_Ping); return;
    case IdSerVer_PublicNotice: edited(Control::SerVer_PublicNotice); return;
    case IdMemoLog: edited(Control::MemoLog); return;
    case IdN1: core.N1Click(); return;
    case IdN2: core.N2Click(); return;
    case IdN3: core.N3Click(); return;
    default: break;
    }
    // Labels are settled before the button test below, as their notification codes belong to
    // static controls.
    if (id == IdLabel3 || id == IdLabel10) {
        if (code == STN_CLICKED)
            id == IdLabel3 ? core.Label3Click() : core.Label10Click();
        return;
    }
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case IdCheckBoxHideServerProcess: core.CheckBoxHideServerProcessClick(); break;
    case IdButtonOutIP: core.ButtonOutIPClick(); break;
    case IdButtonInIP: core.ButtonInIPClick(); break;
    case IdButtonStartServer: core.ButtonStartServerClick(); break;
    case IdButtonStopServer: core.ButtonStopServerClick(); break;
    case IdButton1: core.Button1Click(); break;
    case IdButton2: core.Button2Click(); break;
    case IdButton5: core.Button5Click(); break;
    case IdButtonUpdate: core.ButtonUpdateClick(); break;
    case IdButtonGetNeiIP: core.ButtonGetNeiIPClick(); break;
    case IdButtonGetWaiIP: core.ButtonGetWaiIPClick(); break;
    default: break;
    }
}

// Answers what pages and top window have in common. True means result is the final answer; false
// leaves the message to the caller's own handling.
bool PanelWin32Window::pageMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (msg) {
    case WM_COMMAND:
        // While buildControls runs there is no core yet, so notifications from controls being
        // created are dropped.
        if (m_core)
            command(LOWORD(wParam), HIWORD(wParam));
        result = 0;
        return true;
    case WM_CTLCOLOREDIT: {
        const auto control = reinterpret_cast<HWND>(lParam);
        // find rather than [] keeps edits that were never highlighted out of the map; an entry
        // switched off again holds false and gets the default colours too.
        const auto red = m_red.find(control);
        if (red == m_red.end() || !red->second)
            return false;
        // The background colour lies behind the letters and the brush fills the rest of the field;
        // both are needed for an even red.
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
        result = reinterpret_cast<LRESULT>(m_redBrush);
        return true;
    }
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        const auto dc = reinterpret_cast<HDC>(wParam);
        // The indicators are statics without text, so the returned brush alone makes them solid
        // green or red rectangles.
        if (control == m_controls[IdImage_Start]) {
            result = reinterpret_cast<LRESULT>(m_greenBrush);
            return true;
        }
        if (control == m_controls[IdImage_Stop]) {
            result = reinterpret_cast<LRESULT>(m_redBrush);
            return true;
        }
        if (control == m_controls[IdLabel3] || control == m_controls[IdLabel10]) {
            SetTextColor(dc, control == m_controls[IdLabel3] ? RGB(255, 0, 0) : RGB(0, 0, 128));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            return true;
        }
        return false;
    }
    case WM_SETCURSOR: {
        // A child's default handling offers this message to its parent first, with the window
        // under the pointer in wParam; answering TRUE keeps the child from setting its own cursor.
        const auto control = reinterpret_cast<HWND>(wParam);
        if (control == m_controls[IdLabel3] || control == m_controls[IdLabel10]) {
            SetCursor(LoadCursorW(nullptr, control == m_controls[IdLabel3] ? IDC_HAND : IDC_HELP));
            result = TRUE;
            return true;
        }
        return false;
    }
    default: return false;
    }
}

LRESULT CALLBACK PanelWin32Window::pageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<PanelWin32Window*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    LRESULT result = 0;
    if (self && self->pageMessage(msg, wParam, lParam, result))
        return result;
    return DefWindowProcW(page, msg, wParam, lParam);
}

LRESULT CALLBACK PanelWin32Window::windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The first message that brings the object's address. Earlier ones find no stored pointer and
    // take the default path below.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<PanelWin32Window*>(create->lpCreateParams);
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<PanelWin32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, msg, wParam, lParam);
    return self->handle(msg, wParam, lParam);
}

LRESULT PanelWin32Window::handle(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The number is known only at run time and so cannot be a case label; 0 means that registering
    // it failed.
    if (msg == m_taskbarCreated && m_taskbarCreated != 0) {
        // The shell came back without the icons it had.
        if (m_trayShown)
            addTrayIcon();
        return 0;
    }
    LRESULT result = 0;
    // Notifications from controls carry the control's handle in lParam. Menu commands carry 0 and
    // skip pageMessage, so that they meet the m_busy test below.
    if (msg != WM_COMMAND || lParam != 0) {
        if (pageMessage(msg, wParam, lParam, result))
            return result;
    }
    switch (msg) {
    case WM_COMMAND:
        // The tray menu's items.
        if (m_core && !m_busy)
            command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        const auto* note = reinterpret_cast<const NMHDR*>(lParam);
        // The notification comes after the tab has changed, so the current selection is already
        // the new page.
        if (note->hwndFrom == m_tabs && note->code == TCN_SELCHANGE)
            selectPage(TabCtrl_GetCurSel(m_tabs));
        return 0;
    }
    case WM_TIMER:
        if (wParam == ClockTimer && m_core) {
            m_core->TimerNowTimer();
            // An answer whose wake-up was lost waits at most one tick.
            m_answers.runPending();
        }
        return 0;
    case AnswerMessage: m_answers.runPending(); return 0;
    case TrayIconMessage:
        if (m_busy || !m_core)
            return 0;
        // lParam holds the mouse message: the left button acts on release, the right one opens the
        // menu on press.
        if (lParam == WM_LBUTTONUP)
            m_core->CoolTrayIcon1Click();
        else if (lParam == WM_RBUTTONDOWN)
            trayMenu();
        return 0;
    case WM_CLOSE:
        // m_closing holds FormClose to one run even if a second WM_CLOSE arrives, for instance
        // while a message box is open.
        if (!m_closing && m_core) {
            m_closing = true;
            m_core->FormClose();
        }
        DestroyWindow(m_window);
        return 0;
    case WM_DESTROY:
        // The timer stops before FormDestroy, and the core is told before the icon goes.
        // PostQuitMessage then makes GetMessageW in wWinMain return 0, which ends the loop.
        KillTimer(m_window, ClockTimer);
        if (m_core)
            m_core->FormDestroy();
        removeTrayIcon();
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // The window's last message: later lookups find no object, and the null m_window tells the
        // destructor and the main loop that the window is gone.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        m_window = nullptr;
        return 0;
    default: return DefWindowProcW(m_window, msg, wParam, lParam);
    }
}
