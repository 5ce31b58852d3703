/*
 * Starts the Win32 panel and runs its message loop until the window posts the quit message; a
 * false FormCreate ends the program before the window is shown.
 */
#include "os/windows_services.h"
#include "panel_win32_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    WindowsOsServices os;
    PanelWin32Window window(instance, os.services(), os.answers());
    const HWND handle = window.handle();
    os.wakeWith([handle] { PanelWin32Window::wake(handle); });
    if (!window.core().FormCreate())
        return 0;
    window.show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab moves between the fields as in a dialog.
        if (window.handle() && IsDialogMessageW(window.handle(), &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // os is declared first and so outlives window; the wake function holding the old handle is
    // dropped before the window object goes.
    os.wakeWith({});
    return 0;
}
