// Naming of the panel's daily log file and the clock text of the status bar.
#pragma once

#include "os_services.h"

#include <string>

// A date or time written in a user's format: runs of d, M and y for the date (ddd and MMM
// are English short names, dddd and MMMM long ones), of H, h, m and s for the time, AP or ap
// for the half of the day, text in single quotes as it stands ('' for a quote).
std::string formatLocalTime(const LocalTime& when, const std::string& format);

// The date in the short date format with every "-", ":" and blank removed, then ".log".
// Day and month are always written with two digits, so 11 January and 1 November of one year
// no longer share a file under a format such as yyyy-M-d.
std::string logFileName(const LocalTime& date, const std::string& shortDateFormat);

// "系统时间:" + date + " " + time, in the system's formats.
std::string clockText(const LocalTime& now, const std::string& shortDateFormat,
                      const std::string& longTimeFormat);
