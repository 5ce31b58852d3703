// Naming of the panel's daily log file and the clock text of the status bar.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The date in the short date format with every "-", ":" and blank removed, then ".log".
// Day and month are always written with two digits, so 11 January and 1 November of one year
// no longer share a file under a format such as yyyy-M-d.
QString logFileName(const QDate& date, const QString& shortDateFormat);

// "系统时间:" + date + " " + time, in the system's formats.
QString clockText(const QDateTime& now, const QString& shortDateFormat,
                  const QString& longTimeFormat);
