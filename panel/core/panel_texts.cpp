/*
 * Builds the panel's longer texts from literals and the publisher constants in the header. Each
 * call returns a fresh value, so a caller may change its copy without affecting the next one.
 */
#include "panel_texts.h"

namespace PanelTexts {

std::string defaultServerName()
{
    return "[" + PublisherName + " " + PublisherSite + "]";
}

std::string shortcutDescription()
{
    return PublisherName + " (" + PublisherSite + ")";
}

Lines helpLines()
{
    // Each entry is one displayed line, so long answers are broken by hand and continue in an
    // indented entry. The empty last entry leaves a blank line before whatever is appended.
    return {
        "[使用帮助]",
        "",
        "[名词解释]",
        "",
        "1.服务器名称:服务器的名称",
        "2.服务器端口:服务器的端口号，可自定义其他端口号",
        "3.服务器区域:服务器所在地区，如：北京",
        "4.最大用户数:限制服务器最大玩家数",
        "5.Ping值限制:建议设为300",
        "6.服务器公告:服务器公告信息",
        "",
        "[常见问题]",
        "",
        "1.为什么我的模拟器无法登陆服务器？",
        "答：",
        "(1)网络问题",
        "(2)对方服务器没有关闭防护墙",
        "(3)受对方服务器Ping值限制，可以Ping下对方的IP来判断",
        "",
        "2.为什么我的街机服务器对方无法登陆？",
        "(1)网络问题",
        "(2)防火墙设置问题",
        "(3)所处内网环境，应进行端口映射",
        "(4)使用ADSL等拨号上网的朋友,可以本机直接开启街机服务器,设置了防火墙的话",
        "   ,允许通过防火墙.",
        "(5)使用路由上网的朋友可以设置DMZ主机,在本机开启街机服务器,设置了防火墙",
        "   的话,允许通过防火墙.",
        "(6)使用网关共享上网的朋友,可以直接在网关上开启服务器,设置了防火墙的话,",
        "   允许通过防火墙.",
        "",
    };
}

Lines officialInfoLines()
{
    // The header states the length of this list and of the help page, so adding a line to either
    // means changing that comment too.
    return {
        "[官方信息]",
        "网址：" + PublisherSite + "/",
        "联系QQ：请见官方网站",
        "玩家QQ群：请见官方网站",
    };
}

Lines defaultNoticeLines()
{
    return {
        PublisherName + SupportSiteName,
        "官方网站:" + PublisherSite,
        "玩家QQ群：请见官方网站",
        "创建房间者可以使用如下命令:",
        "/jiren     设置房间允许容纳几人,超过将不能进入房间",
        "/fei       踢飞第几人,此人将不能再进入被踢游戏房间",
        "/diaozhen  掉帧率复位缓解越打越卡的现象,减少不同步",
        "/12345     玩家接任新房主后,便可使用此命令开始游戏",
        "命令解释:",
        "/jiren 5 就是房间允许容纳5个人,超过将不能进入房间",
        "/fei 3 就是踢飞第3个人,此人将不能再进入被踢游戏房间",
    };
}

}  // namespace PanelTexts
