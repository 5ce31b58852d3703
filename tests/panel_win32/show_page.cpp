// Turns the running panel to one of its pages as a person would, through its tab control, and
// prints where its window is on the screen, WxH+X+Y, for a screenshot to be cut to it.
// scripts/screenshots_windows.sh uses it.
//
//   brasswick_show_page.exe PAGE      PAGE 0, 1 or 2
//   brasswick_show_page.exe start     presses Start and prints where the window and the
//                                     message box that answers it are, together
//
// Exit code 0 when the page (or the box) shows, 1 when no window appeared, 2 when the page did
// not change or no box came, 3 for a bad argument.
#include "panel_win32_window.h"
#include "within_60s.h"

#include <windows.h>

#include <commctrl.h>
#include <cstdio>
#include <cwchar>
#include <utility>

namespace {

// The panel's message box, once it shows.
HWND boxOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::pair<DWORD, HWND> found{pid, nullptr};
    within60s([&] {
        EnumWindows(
            [](HWND candidate, LPARAM param) -> BOOL {
                auto* f = reinterpret_cast<std::pair<DWORD, HWND>*>(param);
                DWORD owner = 0;
                GetWindowThreadProcessId(candidate, &owner);
                wchar_t name[16] = {};
                GetClassNameW(candidate, name, 16);
                if (owner != f->first || std::wcscmp(name, L"#32770") != 0 ||
                    !IsWindowVisible(candidate))
                    return TRUE;
                f->second = candidate;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found.second != nullptr;
    });
    return found.second;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool start = argc == 2 && std::wcscmp(argv[1], L"start") == 0;
    if (argc != 2 ||
        (!start && (std::wcslen(argv[1]) != 1 || argv[1][0] < L'0' || argv[1][0] > L'2'))) {
        std::fputs("usage: brasswick_show_page.exe 0|1|2|start\n", stderr);
        return 3;
    }
    const int page = start ? 0 : argv[1][0] - L'0';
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
    if (start) {
        // Posted: the box it may bring is modal inside the panel's click.
        HWND button = nullptr;
        for (HWND child = FindWindowExW(tabs, nullptr, nullptr, nullptr); child && !button;
             child = FindWindowExW(tabs, child, nullptr, nullptr))
            button = GetDlgItem(child, IdButtonStartServer);
        if (button == nullptr) return 1;
        PostMessageW(button, BM_CLICK, 0, 0);
        const HWND box = boxOf(window);
        if (box == nullptr) return 2;
        RECT boxAt = {};
        GetWindowRect(box, &boxAt);
        UnionRect(&at, &at, &boxAt);
    }
    std::printf("%ldx%ld+%ld+%ld\n", at.right - at.left, at.bottom - at.top, at.left, at.top);
    return 0;
}
