/*
 * Turns the panel's settings into the server's "key=value" lines, and reads the editable ones back
 * from such lines. Writing puts the fixed policy first and then the caller's values, while reading
 * ignores the policy keys and picks out just the fields it knows. Both directions use the same key
 * names, so renaming a key in one needs the same change in the other. Neither touches a file: they
 * work on lists of lines.
 */
#include "config_writer.h"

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
bool sameKey(const QString& key, const char* name)
{
    const QLatin1String expected(name);
    // Equal lengths let one index serve both strings in the loop below.
    if (key.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t a = key[i].unicode();
        const char16_t b = static_cast<unsigned char>(expected[i].toLatin1());
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a) != lower(b))
            return false;
    }
    return true;
}

}  // namespace

// Values are written as given, without escaping or checks. An absent sessionPorts leaves its line
// out, whereas an empty one still writes "SessionPorts=".
QStringList composeConfigLines(ServiceMode mode, const QString& address, const ServerFields& fields,
                               const QString& publisherSite,
                               const std::optional<QString>& sessionPorts)
{
    QStringList lines;
    for (const char* line : kFixedLines)
        lines.append(QLatin1String(line));
    lines.append(mode == ServiceMode::Public ? QStringLiteral("Public=1")
                                             : QStringLiteral("Public=0"));
    lines.append(QStringLiteral("IP=") + address);
    lines.append(QStringLiteral("ServerName=") + fields.name);
    lines.append(QStringLiteral("Location=") + fields.domain);
    // The slash is added unconditionally, so publisherSite is expected without one.
    lines.append(QStringLiteral("URL=") + publisherSite + QStringLiteral("/"));
    lines.append(QStringLiteral("Port=") + fields.port);
    lines.append(QStringLiteral("MaxUsers=") + fields.maxUser);
    lines.append(QStringLiteral("MaxPing=") + fields.ping);
    // One line per notice entry, in order, which is how reading rebuilds the list. An empty list
    // writes no MotdLine at all.
    for (const QString& notice : fields.notice)
        lines.append(QStringLiteral("MotdLine=") + notice);
    if (sessionPorts)
        lines.append(QStringLiteral("SessionPorts=") + *sessionPorts);
    return lines;
}

// Lines that are blank, comments, section headers or without "=" are skipped, and unknown keys are
// ignored. When a key is repeated the last value wins, except that MotdLine values add up in
// order.
StoredFields readStoredFields(const QStringList& lines)
{
    StoredFields stored;
    QStringList notice;
    bool sawNotice = false;
    for (const QString& raw : lines) {
        qsizetype start = 0;
        while (start < raw.size()
               && (raw[start] == QLatin1Char(' ') || raw[start] == QLatin1Char('\t')))
            ++start;
        if (start == raw.size())
            continue;
        // Section headers are passed over without being remembered, so a key counts the same under
        // any of them.
        const QChar first = raw[start];
        if (first == QLatin1Char(';') || first == QLatin1Char('#') || first == QLatin1Char('['))
            continue;
        // The first "=" splits the line, so a value may contain more: "ServerName=a=b" gives
        // "a=b".
        const qsizetype equals = raw.indexOf(QLatin1Char('='), start);
        if (equals < 0)
            continue;
        // The key keeps any blank before "=": the server treats such a key as unknown.
        const QString key = raw.mid(start, equals - start);
        qsizetype valueStart = equals + 1;
        // Only spaces are dropped here, not tabs, and trailing blanks stay: "port=  80 " gives "80
        // ".
        while (valueStart < raw.size() && raw[valueStart] == QLatin1Char(' '))
            ++valueStart;
        const QString value = raw.mid(valueStart);

        const auto is = [&key](const char* name) { return sameKey(key, name); };
        // MaxPing and MinPing fill the same field, so whichever comes later in the lines decides
        // it.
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
            stored.sessionPorts = value;
        else if (is("MotdLine")) {
            notice.append(value);
            sawNotice = true;
        }
    }
    // Assigned only if a MotdLine was seen, which keeps "no notice stored" apart from a single
    // empty "MotdLine=", stored as a list of one empty string.
    if (sawNotice)
        stored.notice = notice;
    return stored;
}
