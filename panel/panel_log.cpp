#include "panel_log.h"

#include "panel_texts.h"

namespace {

// Widens every lone "d" and "M" of a date format to two letters; longer runs (day and month
// names) and quoted text stay as they are.
QString padded(const QString& format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        const QString letters = format.mid(i, run);
        out += (!quoted && run == 1 && (c == QLatin1Char('d') || c == QLatin1Char('M')))
                   ? QString(2, c)
                   : letters;
        i += run;
    }
    return out;
}

}  // namespace

QString logFileName(const QDate& date, const QString& shortDateFormat)
{
    QString name = date.toString(padded(shortDateFormat));
    name.remove(QLatin1Char('-'));
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char(' '));
    return name + QStringLiteral(".log");
}

QString clockText(const QDateTime& now, const QString& shortDateFormat,
                  const QString& longTimeFormat)
{
    return PanelTexts::ClockPrefix + now.date().toString(shortDateFormat) + QStringLiteral(" ")
           + now.time().toString(longTimeFormat);
}
