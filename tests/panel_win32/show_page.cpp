// Turns the running panel to one of its pages as a person would, through its tab control, and
// prints where its window is on the screen, WxH+X+Y, for a screenshot to be cut to it.
// scripts/screenshots_windows.sh uses it.
//
//   brasswick_show_page.exe PAGE      PAGE 0, 1 or 2
//
// Exit code 0 when the page shows, 1 when no window appeared, 2 when the page did not change,
// 3 for a bad argument.
#include "panel_win32_window.h"
#include "within_60s.h"

#include <windows.h>

#include <commctrl.h>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || std::wcslen(argv[1]) != 1 || argv[1][0] < L'0' || argv[1][0] > L'2') {
        std::fputs("usage: brasswick_show_page.exe 0|1|2\n", stderr);
        return 3;
    }
    const int page = argv[1][0] - L'0';
    HWND window = nullptr;
    if (!within60s([&] {
            window = FindWindowW(PanelWindowClass, nullptr);
            return window != nullptr && IsWindowVisible(window);
        }))
        return 1;
    const HWND tabs = FindWindowExW(window, nullptr, WC_TABCONTROLW, nullptr);
    if (tabs == nullptr) return 1;
    // Moving the focus of a tab control without buttons selects the tab and tells the window
    // with the same notifications as a click; unlike those, it carries no pointer, so it
    // crosses into the panel's process.
    SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>(page), 0);
    if (SendMessageW(tabs, TCM_GETCURSEL, 0, 0) != page) return 2;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT at = {};
    GetWindowRect(window, &at);
    std::printf("%ldx%ld+%ld+%ld\n", at.right - at.left, at.bottom - at.top, at.left, at.top);
    return 0;
}
