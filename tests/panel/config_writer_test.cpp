// zembrola.ini as the panel writes and reads it, and the GBK line files beneath.
#include "config_writer.h"
#include "panel_texts.h"
#include "text_lines.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the text of zembrola.ini in both directions. composeConfigLines turns the panel's fields
// into lines, TextLines encodes them as GBK with CRLF breaks, and readStoredFields picks the
// fields out of lines again. The tests compare bytes with golden files, try awkward values and
// keys, and run one full round trip. golden() gives an empty array when its file cannot be opened,
// so a test using it has to rule that out before comparing.
QByteArray golden(const char* name) {
    QFile file(QStringLiteral(BRASSWICK_TEST_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ServerFields defaultFields() {
    return ServerFields{PanelTexts::defaultServerName(), PanelTexts::DefaultDomain,
                        PanelTexts::DefaultPort,         PanelTexts::DefaultMaxUser,
                        PanelTexts::DefaultPing,         PanelTexts::defaultNoticeLines()};
}

} // namespace

class ConfigWriterTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsGiveTheGoldenFiles_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("file");
        QTest::newRow("public") << int(ServiceMode::Public) << "203.0.113.7"
                                << "public_defaults.ini";
        QTest::newRow("lan") << int(ServiceMode::Lan) << "192.168.1.20"
                             << "lan_defaults.ini";
    }

    void defaultsGiveTheGoldenFiles() {
        QFETCH(int, mode);
        QFETCH(QString, address);
        QFETCH(QString, file);
        const QByteArray expected = golden(file.toLatin1().constData());
        QVERIFY(!expected.isEmpty());
        const QStringList lines = composeConfigLines(static_cast<ServiceMode>(mode), address,
                                                     defaultFields(), PanelTexts::PublisherSite);
        // Compares encoded bytes, so line ends and the GBK encoding are checked as well as the
        // text.
        QCOMPARE(TextLines::encodeLines(lines), expected);
    }

    void valuesAreWrittenAsTheyStand() {
        ServerFields fields{
            QStringLiteral("  a=b  "), QString(),
            QStringLiteral("27888x"),  QStringLiteral("-1"),
            QStringLiteral(" 9"),      {QStringLiteral("one"), QString(), QStringLiteral("三")}};
        const QStringList lines = composeConfigLines(ServiceMode::Lan, QStringLiteral(" 10.0.0.1"),
                                                     fields, QStringLiteral("site"));
        // Skips the 17 lines in front of Public. Blanks, "27888x" and "-1" pass through unchanged,
        // an empty domain still gets its line, and the site gains a final slash.
        QCOMPARE(lines.mid(17),
                 QStringList({"Public=0", "IP= 10.0.0.1", "ServerName=  a=b  ",
                              "Location=", "URL=site/", "Port=27888x", "MaxUsers=-1", "MaxPing= 9",
                              "MotdLine=one", "MotdLine=", "MotdLine=三"}));
        fields.notice.clear();
        // The 17 lines in front and the 8 from Public to MaxPing make 25, so an empty notice
        // writes no MotdLine at all.
        QCOMPARE(composeConfigLines(ServiceMode::Lan, QString(), fields, QString()).size(), 25);
    }

    void storedFieldsAreReadLikeTheServerReadsThem() {
        const QStringList lines = {
            QStringLiteral("; comment ServerName=no"),
            QStringLiteral("[server]"),
            QStringLiteral("  servername=First"),
            QStringLiteral("\tSERVERNAME=  Second  "),
            QStringLiteral("Port =1"), // blank before "=": not the Port key
            QStringLiteral("Location=上海=电信"),
            QStringLiteral("MinPing=150"),
            QStringLiteral("MotdLine=a"),
            QStringLiteral("MotdLine="),
            QStringLiteral("# MotdLine=hidden"),
            QStringLiteral("motdline=b"),
            QStringLiteral("MaxUsers"),
        };
        const StoredFields stored = readStoredFields(lines);
        // The last ServerName wins, keys match in either case, and blanks after "=" are dropped
        // while those at the end stay.
        QCOMPARE(stored.name, std::optional<QString>(QStringLiteral("Second  ")));
        QCOMPARE(stored.domain, std::optional<QString>(QStringLiteral("上海=电信")));
        QCOMPARE(stored.port, std::nullopt);
        // A key without "=" gives no value.
        QCOMPARE(stored.maxUser, std::nullopt);
        // MinPing fills the same field that the panel itself writes as MaxPing.
        QCOMPARE(stored.ping, std::optional<QString>(QStringLiteral("150")));
        // MotdLine adds up instead of replacing: each one is a line in file order, an empty one
        // included, and the one behind "#" is left out.
        QCOMPARE(stored.notice, std::optional<QStringList>({"a", "", "b"}));

        // Only ASCII letters fold: a long s is no "s" to the server.
        QCOMPARE(readStoredFields({QStringLiteral("ſervername=x")}).name, std::nullopt);
        // No MotdLine gives no value, which is not the same as an empty notice.
        QCOMPARE(readStoredFields({}).notice, std::nullopt);
    }

    void anOperatorsSessionPortsLineIsCarriedOverAndNoneIsMadeUp() {
        const QStringList existing = {"Port=27888", "sessionports= 27900-27999",
                                      "SessionPorts=28000-28009"};
        const std::optional<QString> kept = readStoredFields(existing).sessionPorts;
        QCOMPARE(kept, std::optional<QString>("28000-28009"));
        const QStringList with = composeConfigLines(
            ServiceMode::Lan, "192.168.1.20", defaultFields(), PanelTexts::PublisherSite, kept);
        // Both old lines become one, under the usual spelling of the key and with the last value.
        QCOMPARE(with.filter("SessionPorts", Qt::CaseInsensitive),
                 QStringList{"SessionPorts=28000-28009"});
        const QStringList without = composeConfigLines(
            ServiceMode::Lan, "192.168.1.20", defaultFields(), PanelTexts::PublisherSite,
            readStoredFields({"Port=27888"}).sessionPorts);
        QCOMPARE(without.filter("SessionPorts", Qt::CaseInsensitive), QStringList());
        QCOMPARE(without, composeConfigLines(ServiceMode::Lan, "192.168.1.20", defaultFields(),
                                             PanelTexts::PublisherSite));
    }

    void writtenFileReadsBackIntoTheSameFields() {
        const ServerFields fields = defaultFields();
        // Goes through encoded bytes, not just lines, so the GBK step is covered too. A value with
        // leading blanks would not come back whole, since reading turns "  a=b  " into "a=b  ".
        const StoredFields stored =
            readStoredFields(TextLines::decodeLines(TextLines::encodeLines(composeConfigLines(
                ServiceMode::Public, "1.2.3.4", fields, PanelTexts::PublisherSite))));
        QCOMPARE(*stored.name, fields.name);
        QCOMPARE(*stored.domain, fields.domain);
        QCOMPARE(*stored.port, fields.port);
        QCOMPARE(*stored.maxUser, fields.maxUser);
        QCOMPARE(*stored.ping, fields.ping);
        QCOMPARE(*stored.notice, fields.notice);
    }

    void lineBreaksOfEveryKindSplitLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList({"a", "b"});
        QTest::newRow("no final break") << QByteArray("a\nb") << QStringList({"a", "b"});
        // "\r\n" counts as one break, and a break ends a line without opening another: after "b"
        // the second pair ends one empty line, giving three lines.
        QTest::newRow("lone cr") << QByteArray("a\rb\r\n\r\n") << QStringList({"a", "b", ""});
        QTest::newRow("gbk") << QByteArray("\xD6\xD0\xB9\xFA\r\n") << QStringList({"中国"});
    }

    void lineBreaksOfEveryKindSplitLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(TextLines::decodeLines(bytes), lines);
    }

    void filesFailWithThePlatformTexts() {
        QTemporaryDir dir;
        QString error;
        const QString missing = dir.filePath(QStringLiteral("missing.ini"));
        QVERIFY(!TextLines::loadFile(missing, &error));
        // Only the beginning is compared, so the wording that follows may vary.
        QVERIFY(error.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(missing)));
        const QString unwritable = dir.filePath(QStringLiteral("no/such/folder.ini"));
        QVERIFY(!TextLines::saveFile(unwritable, {QStringLiteral("x")}, &error));
        QVERIFY(error.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(unwritable)));

        const QString path = dir.filePath(QStringLiteral("ok.ini"));
        QVERIFY(TextLines::saveFile(path, {QStringLiteral("中"), QString()}, &error));
        // error still held the text of the failed save; a save that succeeds has to clear it.
        QVERIFY(error.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The empty string at the end becomes a line break of its own: two bytes for the
        // character, then two pairs of "\r\n".
        QCOMPARE(file.readAll(), QByteArray("\xD6\xD0\r\n\r\n"));
    }
};

// No widgets are used here, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(ConfigWriterTest)
#include "config_writer_test.moc"
