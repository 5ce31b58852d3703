// Fixed texts of the panel: the publisher's build-time values, the help page, the default
// notice and every caption and message the handlers show. Sources are UTF-8; the texts become
// GBK only where they leave the program (files and web addresses).
#pragma once

#include <QString>
#include <QStringList>

namespace PanelTexts {

inline const QString PublisherName = QStringLiteral("铜轩工作室");
// Host of the publisher's site, without scheme and without a trailing "/".
inline const QString PublisherSite = QStringLiteral("www.brasswick.example");
inline const QString SupportSiteName = QStringLiteral("街机对战平台");

// Default look-up addresses; operators (and tests) override them in the settings store.
inline const QString DefaultLookupPageAddress = QStringLiteral("http://ip.brasswick.example/");
inline const QString DefaultConnectivityCheckAddress =
    QStringLiteral("http://www.brasswick.example/");

inline const QString Title = QStringLiteral("Tornhalle2008 [个人版]");
inline const QString TrayToolTip = QStringLiteral("Tornhalle2008");
inline const QString ShortcutName = QStringLiteral("Tornhalle[个人版]");

inline const QString AlreadyRunning = QStringLiteral("程序已经运行！");
inline const QString HintCaption = QStringLiteral("提示");
inline const QString NoPublicAddress = QStringLiteral("无法获取公网IP地址.");
inline const QString ShortcutFailed = QStringLiteral("创建快捷方式失败");
inline const QString BalloonTitle = QStringLiteral("提示:");
inline const QString BalloonText = QStringLiteral("Tornhalle系统[个人版]初始化完成...\r.");

inline const QString StatusStarted = QStringLiteral("街机联机服务工作状态[开启]...");
inline const QString StatusStopped = QStringLiteral("街机联机服务工作状态[关闭]...");
inline const QString LogStarted = QStringLiteral("开启服务...");
inline const QString LogStopped = QStringLiteral("关闭服务...");
inline const QString ClockPrefix = QStringLiteral("系统时间:");

inline const QString DefaultDomain = QStringLiteral("中国[北京]网通");
inline const QString DefaultPort = QStringLiteral("27888");
inline const QString DefaultMaxUser = QStringLiteral("30");
inline const QString DefaultPing = QStringLiteral("300");

QString defaultServerName();
QString shortcutDescription();
// The thirty lines of the help page, and the four that start-up appends.
QStringList helpLines();
QStringList officialInfoLines();
QStringList defaultNoticeLines();

}  // namespace PanelTexts
