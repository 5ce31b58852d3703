// What the core needs of a window: a handful of controls read and written by name, the
// window's own visibility, its tray icon and its message boxes. A window implements this and
// reports a person's actions by calling the core's handlers; the Qt window and a plain Win32
// window are two such views.
//
// Writes from the core never come back as edits: a view that hears its own change
// notification while the core sets a text (Qt's textChanged, Win32's EN_CHANGE) drops it.
// The core runs the change handler itself where the form would.
#pragma once

#include <string>

// The controls the core reads or writes, under the form's own names.
enum class Control {
    Server_Name,
    Server_Domain,
    Server_Port,
    Server_MaxUser,
    Server_Ping,
    SerVer_PublicNotice,  // multi-line
    WaiWangIP,            // the public address
    NeiWangIP,            // the LAN address
    MemoConfigserver,     // multi-line, never shown: the lines of zembrola.ini
    MemoLog,              // multi-line
    MemoHelp,             // multi-line
};

enum class Indicator { Image_Start, Image_Stop };

enum class MessageIcon { None, Information, Exclamation, Stop };

class PanelView {
public:
    virtual ~PanelView() = default;

    // Text in UTF-8. A multi-line control's text has "\n" after each line (a view whose
    // control wants CR LF converts); a single-line control's is one line.
    virtual std::string text(Control control) const = 0;
    // Shows the start of the new text.
    virtual void setText(Control control, const std::string& text) = 0;
    // Adds text at the end.
    virtual void appendText(Control control, const std::string& text) = 0;
    virtual void selectAll(Control control) = 0;
    // A red background, or the control's own.
    virtual void setHighlighted(Control control, bool red) = 0;

    virtual bool hideServerProcessChecked() const = 0;
    virtual void setHideServerProcessChecked(bool checked) = 0;

    virtual void setIndicatorVisible(Indicator indicator, bool visible) = 0;
    // The status bar's two panels; the first is painted at once, as the handler that sets
    // it may block for a while yet.
    virtual void setStatusText(const std::string& text) = 0;
    virtual void setClockText(const std::string& text) = 0;

    // Shown, in front and active.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
    virtual void minimizeWindow() = 0;
    // As the close box does: the view then runs the core's FormClose and the program ends.
    virtual void closeWindow() = 0;
    // Takes the window off the taskbar (a tool window).
    virtual void hideTaskbarButton() = 0;

    // The notification area. A left click on the icon runs CoolTrayIcon1Click, a right
    // click opens the menu whose three items run N1Click, N2Click and N3Click. Every call is
    // harmless where the desktop has no such area.
    virtual bool trayAvailable() const = 0;
    virtual void showTrayIcon(const std::string& toolTip) = 0;
    virtual void showBalloon(const std::string& title, const std::string& text, int timeoutMs) = 0;
    virtual void removeTrayIcon() = 0;

    // A modal box with an OK button; returns when the person has closed it.
    virtual void message(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

    // While busy the core waits for the network: the window takes no keyboard or mouse input
    // (so no second action starts in the middle of one) but keeps painting, and its timer
    // keeps ticking.
    virtual void setBusy(bool busy) = 0;
};
