/*
 * Converts between the panel's settings and the key=value lines of zembrola.ini, in both
 * directions. Composing puts the fixed policy first, then the mode, address and fields, and last
 * the operator's own keys. Reading walks the lines once and gathers the values it knows, including
 * those operator keys, so that what was read can be handed back to the next composing. Other keys
 * are dropped on reading, and values pass through unchecked both ways.
 */
#include "config_writer.h"

#include <iterator>
#include <string_view>

namespace {

// Fixed anti-flood and ban policy of every file the panel writes.
const char* const kFixedLines[] = {
    "AllowWebAccess=1",
    "MaxConnSet=0",
    "FloodMsgNb=5",
    "FloodMsgTime=3",
    "Game_FloodMsgNb=5",
    "Game_FloodMsgTime=3",
    "Join_FloodMsgNb=5",
    "Join_FloodMsgTime=3",
    "Connect_PingCount=4",
    "Connect_AveragePings=1",
    "AutoBan_Server_Offense_Limit=1",
    "AutoBan_Server_Offense_Time=30",
    "AutoBan_Server_Expire_Time=3600",
    "AutoBan_Server_Temp_Limit=2",
    "AutoBan_Server_Reset_Time=36000",
    "AutoBan_Game_Offense_Limit=2",
    "AutoBan_Game_Offense_Time=0",
};

// The server folds ASCII letters only, so neither may a Kelvin sign pass for a "K" here.
bool sameKey(std::string_view key, std::string_view name)
{
    // Equal lengths are needed before the loop, which indexes both texts with one counter.
    if (key.size() != name.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (lower(key[i]) != lower(name[i]))
            return false;
    }
    return true;
}

}  // namespace

Lines composeConfigLines(ServiceMode mode, const std::string& address, const ServerFields& fields,
                         const std::string& publisherSite, const OperatorLines& carried)
{
    Lines lines(std::begin(kFixedLines), std::end(kFixedLines));
    lines.emplace_back(mode == ServiceMode::Public ? "Public=1" : "Public=0");
    lines.push_back("IP=" + address);
    lines.push_back("ServerName=" + fields.name);
    lines.push_back("Location=" + fields.domain);
    // The slash is added here, so publisherSite has to come without one.
    lines.push_back("URL=" + publisherSite + "/");
    lines.push_back("Port=" + fields.port);
    lines.push_back("MaxUsers=" + fields.maxUser);
    lines.push_back("MaxPing=" + fields.ping);
    // Each notice line gets its own key, in order; an empty line is written as "MotdLine=" and so
    // survives a later read.
    for (const std::string& notice : fields.notice)
        lines.push_back("MotdLine=" + notice);
    // Tests whether the key was present, not whether it has text: an empty value is still written
    // back as "SessionPorts=".
    if (carried.sessionPorts)
        lines.push_back("SessionPorts=" + *carried.sessionPorts);
    for (const std::string& admin : carried.adminAddresses)
        lines.push_back("AdminAddress=" + admin);
    if (carried.adminPassword)
        lines.push_back("AdminPassword=" + *carried.adminPassword);
    return lines;
}

StoredFields readStoredFields(const Lines& lines)
{
    StoredFields stored;
    Lines notice;
    bool sawNotice = false;
    for (const std::string& raw : lines) {
        std::size_t start = 0;
        while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t'))
            ++start;
        // A blank line ends here, before raw[start] is looked at.
        if (start == raw.size())
            continue;
        const char first = raw[start];
        // Section headings are skipped like remarks, so a key counts whichever section it stands
        // in.
        if (first == ';' || first == '#' || first == '[')
            continue;
        // Only the first "=" divides the line: "AdminPassword=a=b" gives the value "a=b".
        const std::size_t equals = raw.find('=', start);
        if (equals == std::string::npos)
            continue;
        // The key keeps any blank before "=": the server treats such a key as unknown.
        const std::string_view key = std::string_view(raw).substr(start, equals - start);
        // Only spaces are skipped after the "="; tabs there and blanks at the line's end stay in
        // the value. With nothing after the "=", valueStart equals the line's length and substr
        // gives an empty text.
        std::size_t valueStart = equals + 1;
        while (valueStart < raw.size() && raw[valueStart] == ' ')
            ++valueStart;
        const std::string value = raw.substr(valueStart);

        const auto is = [&key](std::string_view name) { return sameKey(key, name); };
        // Plain assignment makes a later line replace an earlier one. MaxPing and MinPing share
        // one slot, so "MaxPing=200" followed by "MinPing=150" leaves 150. AdminAddress and
        // MotdLine append instead, keeping repeats and their order.
        if (is("ServerName"))
            stored.name = value;
        else if (is("Location"))
            stored.domain = value;
        else if (is("Port"))
            stored.port = value;
        else if (is("MaxUsers"))
            stored.maxUser = value;
        else if (is("MaxPing") || is("MinPing"))
            stored.ping = value;
        else if (is("SessionPorts"))
            stored.carried.sessionPorts = value;
        else if (is("AdminAddress"))
            stored.carried.adminAddresses.push_back(value);
        else if (is("AdminPassword"))
            stored.carried.adminPassword = value;
        else if (is("MotdLine")) {
            notice.push_back(value);
            sawNotice = true;
        }
    }
    // Left unset when no MotdLine was found, which lets the caller tell "not in the file" from a
    // notice that is present but empty, and keep its default text.
    if (sawNotice)
        stored.notice = notice;
    return stored;
}
