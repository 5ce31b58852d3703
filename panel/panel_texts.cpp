/*
 * Puts together the longer texts that draw on the publisher's constants or run over several lines.
 * Each call builds a new value and no state is kept, so a caller may append to a returned list
 * without affecting others.
 */
#include "panel_texts.h"

namespace PanelTexts {

// Gives "[name site]", with one blank between the two.
QString defaultServerName()
{
    return QStringLiteral("[") + PublisherName + QStringLiteral(" ") + PublisherSite
           + QStringLiteral("]");
}

QString shortcutDescription()
{
    return PublisherName + QStringLiteral(" (") + PublisherSite + QStringLiteral(")");
}

// An empty entry is a blank line, and the last one sets off whatever is appended after the page.
// Long sentences are broken by hand, the second part starting with three blanks, so rewording may
// mean moving the break. The advised ping of 300 repeats DefaultPing; change both together.
QStringList helpLines()
{
    return {
        QStringLiteral("[使用帮助]"),
        QString(),
        QStringLiteral("[名词解释]"),
        QString(),
        QStringLiteral("1.服务器名称:服务器的名称"),
        QStringLiteral("2.服务器端口:服务器的端口号，可自定义其他端口号"),
        QStringLiteral("3.服务器区域:服务器所在地区，如：北京"),
        QStringLiteral("4.最大用户数:限制服务器最大玩家数"),
        QStringLiteral("5.Ping值限制:建议设为300"),
        QStringLiteral("6.服务器公告:服务器公告信息"),
        QString(),
        QStringLiteral("[常见问题]"),
        QString(),
        QStringLiteral("1.为什么我的模拟器无法登陆服务器？"),
        QStringLiteral("答："),
        QStringLiteral("(1)网络问题"),
        QStringLiteral("(2)对方服务器没有关闭防护墙"),
        QStringLiteral("(3)受对方服务器Ping值限制，可以Ping下对方的IP来判断"),
        QString(),
        QStringLiteral("2.为什么我的街机服务器对方无法登陆？"),
        QStringLiteral("(1)网络问题"),
        QStringLiteral("(2)防火墙设置问题"),
        QStringLiteral("(3)所处内网环境，应进行端口映射"),
        QStringLiteral("(4)使用ADSL等拨号上网的朋友,可以本机直接开启街机服务器,设置了防火墙的话"),
        QStringLiteral("   ,允许通过防火墙."),
        QStringLiteral("(5)使用路由上网的朋友可以设置DMZ主机,在本机开启街机服务器,设置了防火墙"),
        QStringLiteral("   的话,允许通过防火墙."),
        QStringLiteral("(6)使用网关共享上网的朋友,可以直接在网关上开启服务器,设置了防火墙的话,"),
        QStringLiteral("   允许通过防火墙."),
        QString(),
    };
}

QStringList officialInfoLines()
{
    return {
        QStringLiteral("[官方信息]"),
        QStringLiteral("网址：") + PublisherSite + QStringLiteral("/"),
        QStringLiteral("联系QQ：请见官方网站"),
        QStringLiteral("玩家QQ群：请见官方网站"),
    };
}

// Blanks pad each command to 11 characters, "/fei" with 7 and "/diaozhen" with 2, so that the
// explanations line up.
QStringList defaultNoticeLines()
{
    return {
        PublisherName + SupportSiteName,
        QStringLiteral("官方网站:") + PublisherSite,
        QStringLiteral("玩家QQ群：请见官方网站"),
        QStringLiteral("创建房间者可以使用如下命令:"),
        QStringLiteral("/jiren     设置房间允许容纳几人,超过将不能进入房间"),
        QStringLiteral("/fei       踢飞第几人,此人将不能再进入被踢游戏房间"),
        QStringLiteral("/diaozhen  掉帧率复位缓解越打越卡的现象,减少不同步"),
        QStringLiteral("/12345     玩家接任新房主后,便可使用此命令开始游戏"),
        QStringLiteral("命令解释:"),
        QStringLiteral("/jiren 5 就是房间允许容纳5个人,超过将不能进入房间"),
        QStringLiteral("/fei 3 就是踢飞第3个人,此人将不能再进入被踢游戏房间"),
    };
}

}  // namespace PanelTexts
