// The daily log file's name and the clock text.
#include "panel_log.h"

#include <QTest>

// Exercises two functions without any window: logFileName turns a date and a Qt date format into a
// file name, and clockText joins a formatted date and time behind a fixed label. The rows pin down
// that the format still decides the order of the parts, while single-letter days and months gain a
// leading zero and some separators vanish.
class PanelLogTest : public QObject {
    Q_OBJECT

private slots:
    void fileNameIsTheZeroPaddedDate_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("panel format") << QDate(2008, 1, 11) << "yyyy-MM-dd"
                                      << "20080111.log";
        QTest::newRow("11 January, short format") << QDate(2008, 1, 11) << "yyyy-M-d"
                                                  << "20080111.log";
        QTest::newRow("1 November, short format") << QDate(2008, 11, 1) << "yyyy-M-d"
                                                  << "20081101.log";
        QTest::newRow("blanks and colons go") << QDate(2024, 3, 5) << "yyyy: M d"
                                              << "20240305.log";
        // The first d becomes 05, the quoted d stays a letter and MMM stays a month name, so
        // padding must not touch quoted text or longer runs.
        QTest::newRow("names and quoted text stay") << QDate(2024, 3, 5) << "d'd'MMM"
                                                    << "05dMar.log";
        QTest::newRow("slash stays, so the save fails") << QDate(2024, 3, 5) << "d/M/yyyy"
                                                        << "05/03/2024.log";
    }

    void fileNameIsTheZeroPaddedDate() {
        QFETCH(QDate, date);
        QFETCH(QString, format);
        QFETCH(QString, name);
        QCOMPARE(logFileName(date, format), name);
    }

    // Without padding both dates would shrink to 2008111 once the hyphens go; padded, they give
    // 20080111 and 20081101.
    void elevenJanuaryAndFirstNovemberDoNotShareAFile() {
        QVERIFY(logFileName(QDate(2008, 1, 11), "yyyy-M-d") !=
                logFileName(QDate(2008, 11, 1), "yyyy-M-d"));
    }

    void clockTextJoinsDateAndTime() {
        QCOMPARE(clockText(QDateTime(QDate(2008, 8, 8), QTime(20, 0, 5)), "yyyy-MM-dd", "HH:mm:ss"),
                 QStringLiteral("系统时间:2008-08-08 20:00:05"));
    }
};

QTEST_GUILESS_MAIN(PanelLogTest)
#include "panel_log_test.moc"
