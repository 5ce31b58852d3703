// Fixed texts of the panel: the publisher's build-time values, the help page, the default
// notice and every caption and message the handlers show. Sources are UTF-8; the texts become
// GBK only where they leave the program (files and web addresses).
#pragma once

#include "text_lines.h"

#include <string>

namespace PanelTexts {

inline const std::string PublisherName = "铜轩工作室";
// Host of the publisher's site, without scheme and without a trailing "/".
inline const std::string PublisherSite = "www.brasswick.example";
inline const std::string SupportSiteName = "街机对战平台";

// Default look-up addresses; operators (and tests) override them in the settings store.
inline const std::string DefaultLookupPageAddress = "http://ip.brasswick.example/";
inline const std::string DefaultConnectivityCheckAddress = "http://www.brasswick.example/";

inline const std::string Title = "Tornhalle2008 [个人版]";
inline const std::string TrayToolTip = "Tornhalle2008";
inline const std::string ShortcutName = "Tornhalle[个人版]";

inline const std::string AlreadyRunning = "程序已经运行！";
inline const std::string HintCaption = "提示";
inline const std::string NoPublicAddress = "无法获取公网IP地址.";
inline const std::string ShortcutFailed = "创建快捷方式失败";
// A Start whose server could not be run, with the system's reason.
inline std::string cannotRun(const std::string& program, const std::string& reason)
{
    return "Cannot run \"" + program + "\". " + reason;
}
// The panel's folder refuses new files: it runs on, but saves nothing there.
inline std::string folderNotWritable(const std::string& folder, const std::string& reason)
{
    return "Brasswick cannot write in its folder\n" + folder + "\n(" + reason
           + ").\n\nIt runs on, but it cannot save zembrola.ini, zembrola.ini.bak or its log "
             "there. Move the Brasswick folder to one you may write, such as your Documents "
             "folder, and start it from there.";
}
// A setting that the encoding zembrola.ini was saved in cannot hold.
inline std::string cannotEncode(const std::string& file, const std::string& line)
{
    return "\"" + file + "\" is saved in GBK, which cannot hold this line:\n" + line
           + "\n\nNothing was written. Change the text, or save the file as UTF-8 (in Notepad: "
             "File, Save As, Encoding UTF-8) and try again.";
}
// The server a Start launched has ended by itself: its exit code and its last words.
inline std::string serverEnded(int exitCode, const std::string& lastLine)
{
    std::string text = "街机服务器已退出(退出代码" + std::to_string(exitCode) + ")";
    if (!lastLine.empty())
        text += ": " + lastLine;
    return text;
}
inline std::string serverEndedAtStart(const std::string& program, int exitCode,
                                      const std::string& lastLine)
{
    std::string text = "\"" + program + "\" ended right after Start, with exit code "
                       + std::to_string(exitCode) + ".";
    if (!lastLine.empty())
        text += "\n\n" + lastLine;
    return text;
}
// The public address look-up failed with the system's reason.
inline std::string lookupFailed(const std::string& reason)
{
    return "Public address look-up: " + reason;
}
inline const std::string BalloonTitle = "提示:";
inline const std::string BalloonText = "Tornhalle系统[个人版]初始化完成...\r.";

inline const std::string StatusStarted = "街机联机服务工作状态[开启]...";
inline const std::string StatusStopped = "街机联机服务工作状态[关闭]...";
inline const std::string LogStarted = "开启服务...";
inline const std::string LogStopped = "关闭服务...";
inline const std::string ClockPrefix = "系统时间:";

inline const std::string DefaultDomain = "中国[北京]网通";
inline const std::string DefaultPort = "27888";
inline const std::string DefaultMaxUser = "30";
inline const std::string DefaultPing = "300";

std::string defaultServerName();
std::string shortcutDescription();
// The thirty lines of the help page, and the four that start-up appends.
Lines helpLines();
Lines officialInfoLines();
Lines defaultNoticeLines();

}  // namespace PanelTexts
