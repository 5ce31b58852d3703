// The daily log file's name and the clock text.
#include "core/panel_log.h"

#include <gtest/gtest.h>

// Month and day get two digits whatever the format says, and dashes, blanks and colons are
// dropped: 5 March 2024 as yyyy: M d gives 20240305. Slashes and quoted text stay.
TEST(PanelLog, FileNameIsTheZeroPaddedDate) {
    const struct {
        const char* name;
        LocalTime date;
        const char* format;
        const char* file;
    } cases[] = {
        {"panel format", {2008, 1, 11}, "yyyy-MM-dd", "20080111.log"},
        {"11 January, short format", {2008, 1, 11}, "yyyy-M-d", "20080111.log"},
        {"1 November, short format", {2008, 11, 1}, "yyyy-M-d", "20081101.log"},
        {"blanks and colons go", {2024, 3, 5}, "yyyy: M d", "20240305.log"},
        {"names and quoted text stay", {2024, 3, 5}, "d'd'MMM", "05dMar.log"},
        {"slash stays, so the save fails", {2024, 3, 5}, "d/M/yyyy", "05/03/2024.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logFileName(c.date, c.format), c.file);
    }
}

// Unpadded, both dates would shrink to 2008111 once the dashes are gone, and one day's log would
// go into the other's file.
TEST(PanelLog, ElevenJanuaryAndFirstNovemberDoNotShareAFile) {
    EXPECT_NE(logFileName({2008, 1, 11}, "yyyy-M-d"), logFileName({2008, 11, 1}, "yyyy-M-d"));
}

TEST(PanelLog, ClockTextJoinsDateAndTime) {
    EXPECT_EQ(clockText({2008, 8, 8, 20, 0, 5}, "yyyy-MM-dd", "HH:mm:ss"),
              "系统时间:2008-08-08 20:00:05");
}

// Quotes keep letters as text, a doubled quote gives one quote, and AP or ap turns the hour to
// twelve-hour time, so 21 becomes 9.
TEST(PanelLog, FormatsSpeakTheUsersLetters) {
    const LocalTime t{2024, 3, 5, 21, 7, 9};
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"d/M/yy", "5/3/24"},
        {"dddd, MMMM d", "Tuesday, March 5"},
        {"ddd MMM", "Tue Mar"},
        {"h:mm:ss AP", "9:07:09 PM"},
        {"hh ap", "09 pm"},
        {"H'h'mm", "21h07"},
        {"'it''s' yyyy", "it's 2024"},
        {"yyyy年M月d日", "2024年3月5日"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatLocalTime(t, c.format), c.text);
    }
    // Hour 0 shows as 12 AM, and the weekday is worked out from the date.
    EXPECT_EQ(formatLocalTime({2000, 1, 1, 0, 0, 0}, "ddd h AP"), "Sat 12 AM");
}
