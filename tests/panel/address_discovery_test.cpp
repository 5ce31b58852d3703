// The public address scraped from the look-up page, the LAN address picked from the host's
// addresses, and the refresh and copy handlers around them.
#include "address_discovery.h"
#include "fake_os_services.h"
#include "panel_texts.h"
#include "text_lines.h"
#include "tform1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Checks how the panel finds its two addresses. Table rows try scrapePublicAddress on raw page
// bytes and pickLanAddress on lists of addresses, where no result and an empty result count as
// different. The other tests build a TForm1 on FakeOsServices, set what the network and settings
// answer, run a click handler and then look at the field, the dialogs shown or the journal of
// calls. The fake's answers must be set before the handler that uses them runs.
const QByteArray kMarker = TextLines::toGbk(QStringLiteral("您的IP地址是"));
const QByteArray kColon("\xA3\xBA");

} // namespace

class AddressDiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before pageIsScraped and calls the test once per row; the values of a
    // row must follow the order and types of the columns.
    void pageIsScraped_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "<none>": the field stays as it was
        const QByteArray head("<html><td>");
        QTest::newRow("colon, brackets, cell tag")
            << head + kMarker + kColon + "[192.0.2.10]</td></tr>"
            << "192.0.2.10";
        QTest::newRow("long address loses what follows its 14th character")
            << head + kMarker + kColon + "[198.151.100.200]</td>"
            << "198.151.100.20";
        QTest::newRow("only markup after the colon") << kMarker + kColon + "</td><td>[]"
                                                     << "";
        // Without a colon the first byte after the marker, here "=", is passed over and reading
        // starts at the next.
        QTest::newRow("no colon: from the second byte") << kMarker + "=203.0.113.9 </td>"
                                                        << "203.0.113.9";
        // The clean-up drops single characters such as "<", ">", "t" and "d", not whole tags, and
        // it minds the case.
        QTest::newRow("upper-case T and D stay") << kMarker + kColon + "<TD>1.2.3.4"
                                                 << "TD1.2.3.4";
        QTest::newRow("blanks and controls trimmed") << kMarker + kColon + "\t 10.1.2.3\r\n"
                                                     << "10.1.2.3";
        QTest::newRow("body ends early") << kMarker + kColon + "1.2"
                                         << "1.2";
        QTest::newRow("marker at the very end") << head + kMarker << "";
        // The colon is too far from the marker to be found, so reading starts at the second x and
        // the cut at fifteen characters leaves only x's.
        QTest::newRow("colon beyond the twenty bytes")
            << kMarker + "xxxxxxxxxxxxxxxxxxx" + kColon + "9.9.9.9"
            << "xxxxxxxxxxxxxxx";
        QTest::newRow("first marker counts")
            << kMarker + kColon + "[1.1.1.1]</td></tr>" + kMarker + kColon + "[2.2.2.2]"
            << "1.1.1.1";
        QTest::newRow("no marker") << QByteArray("<html>Your address: 1.2.3.4</html>") << "<none>";
        QTest::newRow("marker in another encoding")
            << QStringLiteral("您的IP地址是：1.2.3.4").toUtf8() << "<none>";
        QTest::newRow("empty body") << QByteArray() << "<none>";
    }

    void pageIsScraped() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const std::optional<QString> scraped = scrapePublicAddress(body);
        QCOMPARE(scraped.value_or(QStringLiteral("<none>")), expected);
    }

    void lanAddressIsPicked_data() {
        QTest::addColumn<QStringList>("resolved");
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first non-loopback of the resolution")
            << QStringList({"127.0.1.1", "192.168.1.20", "10.0.0.2"})
            << QStringList({"127.0.0.1", "172.16.0.1"}) << "192.168.1.20";
        QTest::newRow("loopback only: an up interface")
            << QStringList({"127.0.1.1"}) << QStringList({"127.0.0.1", "10.9.8.7"}) << "10.9.8.7";
        QTest::newRow("resolution failed")
            << QStringList() << QStringList({"10.9.8.7"}) << "10.9.8.7";
        QTest::newRow("nothing but loopback")
            << QStringList({"127.0.1.1"}) << QStringList({"127.0.0.1"}) << "127.0.1.1";
        QTest::newRow("IPv6 is skipped")
            << QStringList({"::1", "fe80::1"}) << QStringList({"192.0.2.1"}) << "192.0.2.1";
        QTest::newRow("no address at all") << QStringList() << QStringList() << "<none>";
    }

    void lanAddressIsPicked() {
        QFETCH(QStringList, resolved);
        QFETCH(QStringList, interfaces);
        QFETCH(QString, expected);
        LocalAddresses addresses;
        addresses.resolved = resolved;
        addresses.upInterfaces = interfaces;
        QCOMPARE(pickLanAddress(addresses).value_or(QStringLiteral("<none>")), expected);
    }

    void withoutConnectionThePublicAddressIsLoopbackAndNoPageIsAsked_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("reachable");
        // Each row breaks one condition and leaves the other good, so either alone must be enough
        // to give 127.0.0.1.
        QTest::newRow("system offline") << false << true;
        QTest::newRow("check fails") << true << false;
    }

    void withoutConnectionThePublicAddressIsLoopbackAndNoPageIsAsked() {
        QFETCH(bool, connected);
        QFETCH(bool, reachable);
        FakeOsServices os;
        os.net.connected = connected;
        os.net.reachable = reachable;
        TForm1 form(os.services());
        QVERIFY(form.ButtonGetWaiIPClick());
        QCOMPARE(form.findChild<QLineEdit*>("WaiWangIP")->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(os.journal.filter("net.get").isEmpty());
        QVERIFY(os.dialogs.shown.empty());
    }

    void lookupUsesTheConfiguredAddresses() {
        FakeOsServices os;
        os.settings.keyExists = true;
        os.settings.values["LookupPageAddress"] = "http://127.0.0.1:1/ip";
        os.settings.values["ConnectivityCheckAddress"] = "http://127.0.0.1:2/";
        TForm1 form(os.services());
        QVERIFY(form.ButtonGetWaiIPClick());
        QCOMPARE(form.findChild<QLineEdit*>("WaiWangIP")->text(), QStringLiteral("203.0.113.7"));
        // Only the first three network calls are compared, and their order matters: state, then
        // the check, then the page.
        QCOMPARE(os.journal.filter("net.").mid(0, 3),
                 QStringList({"net.state", "net.check http://127.0.0.1:2/",
                              "net.get http://127.0.0.1:1/ip"}));
    }

    void pageWithoutMarkerLeavesTheFieldAlone() {
        FakeOsServices os;
        os.net.page.body = "<html>nothing here</html>";
        TForm1 form(os.services());
        auto* field = form.findChild<QLineEdit*>("WaiWangIP");
        field->setText(QStringLiteral("typed"));
        // Still true, unlike after a network error: a page without the marker does not count as a
        // failure, it just leaves the typed text.
        QVERIFY(form.ButtonGetWaiIPClick());
        QCOMPARE(field->text(), QStringLiteral("typed"));
    }

    void networkErrorIsShownAndEndsTheRefresh() {
        FakeOsServices os;
        os.net.page = HttpResult{false, QByteArray(), QStringLiteral("Connection refused")};
        TForm1 form(os.services());
        auto* field = form.findChild<QLineEdit*>("WaiWangIP");
        field->setText(QStringLiteral("1.1.1.1"));
        QVERIFY(!form.ButtonGetWaiIPClick());
        QCOMPARE(field->text(), QStringLiteral("1.1.1.1"));
        QCOMPARE(os.dialogs.shown.size(), size_t(1));
        QCOMPARE(os.dialogs.shown[0].text, QStringLiteral("Connection refused"));
        QCOMPARE(os.dialogs.shown[0].caption, PanelTexts::Title);
        QCOMPARE(os.dialogs.shown[0].icon, Dialogs::Icon::Stop);
    }

    void lanRefreshOverwritesOrReportsTheResolverError() {
        FakeOsServices os;
        TForm1 form(os.services());
        auto* field = form.findChild<QLineEdit*>("NeiWangIP");
        field->setText(QStringLiteral("typed"));
        form.findChild<QPushButton*>("ButtonGetNeiIP")->click();
        QCOMPARE(field->text(), QStringLiteral("192.168.1.20"));

        // The first member is the error text; both address lists are empty, so the handler has no
        // address to fall back on.
        os.net.local = LocalAddresses{QStringLiteral("Host not found"), {}, {}};
        // Called directly, because a click on the button gives no return value to check.
        QVERIFY(!form.ButtonGetNeiIPClick());
        QCOMPARE(field->text(), QStringLiteral("192.168.1.20"));
        QCOMPARE(os.dialogs.shown.at(0).text, QStringLiteral("Host not found"));
    }

    void copyButtonsCopyWhatTheFieldsShow() {
        FakeOsServices os;
        TForm1 form(os.services());
        // Not an address, and partly non-ASCII, to show that the text is copied as typed.
        form.findChild<QLineEdit*>("NeiWangIP")->setText(QStringLiteral("typed 内网"));
        form.findChild<QLineEdit*>("WaiWangIP")->setText(QStringLiteral("8.8.4.4"));
        form.findChild<QPushButton*>("Button1")->click();
        form.findChild<QPushButton*>("Button2")->click();
        QCOMPARE(os.desktop.copied, QStringList({"typed 内网", "8.8.4.4"}));
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates before the tests run.
QTEST_MAIN(AddressDiscoveryTest)
#include "address_discovery_test.moc"
