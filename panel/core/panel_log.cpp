/*
 * Renders a LocalTime as text by walking a format pattern. formatLocalTime splits the pattern into
 * quoted text, half-day marks and runs of one repeated letter, and hands the date and time runs to
 * field. logFileName widens the pattern with padded before formatting and strips separators
 * afterwards, while clockText uses the patterns unchanged. Apart from the constant name tables
 * nothing is shared, so calls do not depend on each other.
 */
#include "panel_log.h"

#include "panel_texts.h"

#include <cstdio>
#include <string_view>

namespace {

// Monday comes first in both day tables because weekday() returns 0 for Monday.
const char* const kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

std::string number(int value, int width)
{
    // The width is a minimum: 7 at width 2 gives "07", while 2008 at width 2 would keep all its
    // digits.
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// Monday 0 .. Sunday 6, for any date of the Gregorian calendar.
int weekday(const LocalTime& t)
{
    int y = t.year;
    const int m = t.month;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    if (m < 3)
        y -= 1;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and
    // yearOfEra 399, never a negative remainder.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    // Days since 1 March: that date gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
    const int dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long days = static_cast<long>(era) * 146097 + dayOfEra - 719468;  // 0: 1970-01-01
    // Adding 7 keeps the remainder positive before 1970: 1969-12-31 is day -1, and (-1 + 7 + 3) %
    // 7 = 2, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);                      // a Thursday
}

std::string field(const LocalTime& t, char letter, std::size_t run)
{
    const int width = run >= 2 ? 2 : 1;
    // Guards the month tables, so a month outside 1..12 is written as a number instead of indexing
    // past them.
    const bool inRange = t.month >= 1 && t.month <= 12;
    switch (letter) {
    case 'd':
        if (run <= 2)
            return number(t.day, width);
        return run == 3 ? kShortDays[weekday(t)] : kLongDays[weekday(t)];
    case 'M':
        if (run <= 2 || !inRange)
            return number(t.month, width);
        return run == 3 ? kShortMonths[t.month - 1] : kLongMonths[t.month - 1];
    case 'y':
        if (run == 2)
            return number(t.year % 100, 2);
        if (run == 4)
            return number(t.year, 4);
        return std::string(run, 'y');
    case 'H': return number(t.hour, width);
    // Hours 0 and 12 both show as 12, and 15 shows as 3.
    case 'h': return number(t.hour % 12 == 0 ? 12 : t.hour % 12, width);
    case 'm': return number(t.minute, width);
    case 's': return number(t.second, width);
    default: return std::string(run, letter);
    }
}

// Widens every lone "d" and "M" of a date format to two letters; longer runs (day and month
// names) and quoted text stay as they are.
std::string padded(const std::string& format)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'') {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        // "M/d/yyyy" becomes "MM/dd/yyyy". A doubled quote flips the flag twice, so the text after
        // it keeps its state.
        out += (!quoted && run == 1 && (c == 'd' || c == 'M')) ? std::string(2, c)
                                                               : format.substr(i, run);
        i += run;
    }
    return out;
}

}  // namespace

std::string formatLocalTime(const LocalTime& when, const std::string& format)
{
    std::string out;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'') {
            // Quoted text as it stands; two quotes, inside or outside, are one.
            if (i + 1 < format.size() && format[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            while (j < format.size()) {
                if (format[j] == '\'') {
                    if (j + 1 < format.size() && format[j + 1] == '\'') {
                        out += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                out += format[j++];
            }
            // j rests on the closing quote, or at the end when there is none; either way the scan
            // resumes beyond it.
            i = j + 1;
            continue;
        }
        // Tested before runs are counted, since A and P are different letters and would otherwise
        // be copied as they stand. The case of the A alone decides the case of the result.
        if ((c == 'A' || c == 'a') && i + 1 < format.size()
            && (format[i + 1] == 'P' || format[i + 1] == 'p')) {
            const bool upper = c == 'A';
            out += when.hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += 2;
            continue;
        }
        std::size_t run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        if (std::string_view("dMyHhms").find(c) == std::string_view::npos)
            out += format.substr(i, run);
        else
            out += field(when, c, run);
        i += run;
    }
    return out;
}

std::string logFileName(const LocalTime& date, const std::string& shortDateFormat)
{
    std::string name;
    // Padding must come before the separators go: 2008-1-11 is formatted as "2008-01-11" and
    // becomes "20080111", whereas 1 November gives "20081101".
    for (const char c : formatLocalTime(date, padded(shortDateFormat))) {
        if (c != '-' && c != ':' && c != ' ')
            name += c;
    }
    return name + ".log";
}

std::string clockText(const LocalTime& now, const std::string& shortDateFormat,
                      const std::string& longTimeFormat)
{
    return PanelTexts::ClockPrefix + formatLocalTime(now, shortDateFormat) + " "
           + formatLocalTime(now, longTimeFormat);
}
