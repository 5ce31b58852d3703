// Closes the panel as a person would, through its window: waits for the window to appear,
// sends it the close box's message and waits for it to go. The archive check uses it.
// Exit code 0 when closed, 1 when no window appeared, 2 when it stayed.
#include "panel_win32_window.h"
#include "within_60s.h"

#include <windows.h>

int wmain() {
    HWND window = nullptr;
    if (!within60s([&] { return (window = FindWindowW(PanelWindowClass, nullptr)) != nullptr; }))
        return 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return within60s([&] { return !IsWindow(window); }) ? 0 : 2;
}
