// The public address scraped from the look-up page, the LAN address picked from the host's
// addresses, and the refresh and copy handlers around them.
#include "core/address_discovery.h"
#include "core/gbk.h"
#include "core/panel_texts.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

namespace {

// The look-up page arrives in GBK while this source is UTF-8, so the marker is converted first. A
// search for its UTF-8 bytes finds nothing, as the case "marker in another encoding" shows.
const std::string kMarker = Gbk::fromUtf8("您的IP地址是");
// Two bytes long, which matters for the case that puts the colon across the end of the searched
// stretch.
const std::string kColon = "\xA3\xBA";

} // namespace

TEST(PanelAddressDiscovery, PageIsScraped) {
    const std::string head = "<html><td>";
    const struct {
        const char* name;
        std::string body;
        const char* expected; // "<none>": the field stays as it was
    } cases[] = {
        {"colon, brackets, cell tag", head + kMarker + kColon + "[192.0.2.10]</td></tr>",
         "192.0.2.10"},
        {"long address loses what follows its 14th character",
         head + kMarker + kColon + "[198.151.100.200]</td>", "198.151.100.20"},
        {"only markup after the colon", kMarker + kColon + "</td><td>[]", ""},
        {"no colon: from the second byte", kMarker + "=203.0.113.9 </td>", "203.0.113.9"},
        {"upper-case T and D stay", kMarker + kColon + "<TD>1.2.3.4", "TD1.2.3.4"},
        {"blanks and controls trimmed", kMarker + kColon + "\t 10.1.2.3\r\n", "10.1.2.3"},
        {"body ends early", kMarker + kColon + "1.2", "1.2"},
        {"marker at the very end", head + kMarker, ""},
        {"colon beyond the twenty bytes", kMarker + "xxxxxxxxxxxxxxxxxxx" + kColon + "9.9.9.9",
         "xxxxxxxxxxxxxxx"},
        {"first marker counts",
         kMarker + kColon + "[1.1.1.1]</td></tr>" + kMarker + kColon + "[2.2.2.2]", "1.1.1.1"},
        {"GBK text comes back as UTF-8", kMarker + kColon + "\xD6\xD0\xB9\xFA", "中国"},
        {"no marker", "<html>Your address: 1.2.3.4</html>", "<none>"},
        {"marker in another encoding", "您的IP地址是：1.2.3.4", "<none>"},
        {"empty body", "", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing marker gives no value, while a marker with nothing usable behind it gives an
        // empty text; value_or keeps the two apart.
        EXPECT_EQ(scrapePublicAddress(c.body).value_or("<none>"), c.expected);
    }
}

TEST(PanelAddressDiscovery, LanAddressIsPicked) {
    using List = std::vector<std::string>;
    const struct {
        const char* name;
        List resolved;
        List interfaces;
        const char* expected;
    } cases[] = {
        {"first non-loopback of the resolution",
         {"127.0.1.1", "192.168.1.20", "10.0.0.2"},
         {"127.0.0.1", "172.16.0.1"},
         "192.168.1.20"},
        {"loopback only: an up interface", {"127.0.1.1"}, {"127.0.0.1", "10.9.8.7"}, "10.9.8.7"},
        {"resolution failed", {}, {"10.9.8.7"}, "10.9.8.7"},
        {"nothing but loopback", {"127.0.1.1"}, {"127.0.0.1"}, "127.0.1.1"},
        {"IPv6 is skipped", {"::1", "fe80::1"}, {"192.0.2.1"}, "192.0.2.1"},
        {"no address at all", {}, {}, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAddresses addresses;
        addresses.resolved = c.resolved;
        addresses.upInterfaces = c.interfaces;
        EXPECT_EQ(pickLanAddress(addresses).value_or("<none>"), c.expected);
    }
}

// Four parts of digits, each at most 255, with nothing around them: a trailing blank or one empty
// part is enough for a refusal.
TEST(PanelAddressDiscovery, OnlyDottedQuadsAreIPv4) {
    for (const char* good : {"0.0.0.0", "192.168.1.20", "255.255.255.255"})
        EXPECT_TRUE(isIPv4(good)) << good;
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3",
                            "1.2.3.", "::1", "1234.1.1.1"})
        EXPECT_FALSE(isIPv4(bad)) << bad;
}

// Two ways of being offline are tried: the system reports no connection, or it reports one and the
// check fails. Either way loopback counts as a successful refresh, so the callback gets true and
// no message appears.
TEST(PanelAddressDiscovery, WithoutConnectionThePublicAddressIsLoopbackAndNoPageIsAsked) {
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "check fails" : "system offline");
        FakePanel p;
        p.os.net.connected = connected;
        p.os.net.reachable = false;
        std::optional<bool> result;
        p->ButtonGetWaiIPClick([&](bool ok) { result = ok; });
        p.os.settle();
        EXPECT_EQ(result, std::optional<bool>(true));
        EXPECT_EQ(p.view.text(Control::WaiWangIP), "127.0.0.1");
        EXPECT_TRUE(filtered(p.os.journal, "net.get").empty());
        EXPECT_TRUE(p.view.shown.empty());
    }
}

TEST(PanelAddressDiscovery, LookupUsesTheConfiguredAddresses) {
    FakePanel p;
    // The fake store hides its values while keyExists is false, so without this line the core
    // would see neither configured address.
    p.os.settings.keyExists = true;
    p.os.settings.values["LookupPageAddress"] = "http://127.0.0.1:1/ip";
    p.os.settings.values["ConnectivityCheckAddress"] = "http://127.0.0.1:2/";
    p->ButtonGetWaiIPClick();
    p.os.settle();
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "203.0.113.7");
    // The whole "net." part of the journal is compared, so an extra question or another order
    // fails as well.
    EXPECT_EQ(filtered(p.os.journal, "net."), Journal({"net.state", "net.check http://127.0.0.1:2/",
                                                       "net.get http://127.0.0.1:1/ip"}));
}

// The window takes no input from the question until the answer has come, and a second
// refresh meanwhile asks nothing.
TEST(PanelAddressDiscovery, TheWindowIsBusyWhileTheNetworkAnswers) {
    FakePanel p;
    p->ButtonGetWaiIPClick();
    // The fake network holds its answers back until settle, which is why the state between
    // question and answer can be observed here.
    EXPECT_TRUE(p.view.busy);
    EXPECT_TRUE(p->busy());
    p->ButtonGetWaiIPClick();
    // A different handler is ignored meanwhile too: neither a second check nor a query for local
    // addresses reaches the journal.
    p->ButtonOutIPClick();
    EXPECT_EQ(filtered(p.os.journal, "net.check").size(), 1u);
    EXPECT_EQ(filtered(p.os.journal, "net.local").size(), 0u);
    p.os.settle();
    EXPECT_FALSE(p.view.busy);
    // One busy period spans both the check and the page request; releasing the window between them
    // would add entries to this list.
    EXPECT_EQ(p.view.busyChanges, std::vector<bool>({true, false}));
    EXPECT_EQ(filtered(p.os.journal, "net.get").size(), 1u);
}

// An answer that comes after the window closed or went changes nothing.
TEST(PanelAddressDiscovery, AnAnswerAfterTheEndIsDropped) {
    FakePanel p;
    p->ButtonGetWaiIPClick();
    // The check is still queued at this point, so settle delivers its answer to a closed panel.
    p->FormClose();
    p.os.settle();
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "") << joined(p.os.journal);

    FakePanel q;
    q->ButtonOutIPClick();
    // The view holds a plain pointer to the core, so it is cleared before the core is destroyed.
    q.view.form = nullptr;
    q.form.reset();
    q.os.settle(); // the answers run against a core that is gone
    EXPECT_FALSE(fileExists(q.os.programFile("zembrola.ini")));
}

TEST(PanelAddressDiscovery, PageWithoutMarkerLeavesTheFieldAlone) {
    FakePanel p;
    p.os.net.page.body = "<html>nothing here</html>";
    p.view.setText(Control::WaiWangIP, "typed");
    std::optional<bool> result;
    p->ButtonGetWaiIPClick([&](bool ok) { result = ok; });
    p.os.settle();
    // A page without the marker is no failure: the refresh reports success and only skips the
    // field.
    EXPECT_EQ(result, std::optional<bool>(true));
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "typed");
}

TEST(PanelAddressDiscovery, NetworkErrorIsShownAndEndsTheRefresh) {
    FakePanel p;
    // The members are the success flag, the body and the error text.
    p.os.net.page = HttpResult{false, {}, "Connection refused"};
    p.view.setText(Control::WaiWangIP, "1.1.1.1");
    std::optional<bool> result;
    p->ButtonGetWaiIPClick([&](bool ok) { result = ok; });
    p.os.settle();
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "1.1.1.1");
    // ASSERT stops the test here, because the lines below index the first message.
    ASSERT_EQ(p.view.shown.size(), 1u);
    // The step that failed, then the system's reason.
    EXPECT_EQ(p.view.shown[0].text, "Public address look-up: Connection refused");
    EXPECT_EQ(p.view.shown[0].caption, PanelTexts::Title);
    EXPECT_EQ(p.view.shown[0].icon, MessageIcon::Stop);
    EXPECT_FALSE(p.view.busy);
}

TEST(PanelAddressDiscovery, LanRefreshOverwritesOrReportsTheResolverError) {
    FakePanel p;
    p.view.setText(Control::NeiWangIP, "typed");
    EXPECT_TRUE(p->ButtonGetNeiIPClick());
    EXPECT_EQ(p.view.text(Control::NeiWangIP), "192.168.1.20");

    p.os.net.local = LocalAddresses{"Host not found", {}, {}};
    EXPECT_FALSE(p->ButtonGetNeiIPClick());
    EXPECT_EQ(p.view.text(Control::NeiWangIP), "192.168.1.20");
    ASSERT_FALSE(p.view.shown.empty());
    EXPECT_EQ(p.view.shown[0].text, "Host not found");
}

// The first text is no address, which shows that copying takes a field as it stands. Each click
// also selects its field once.
TEST(PanelAddressDiscovery, CopyButtonsCopyWhatTheFieldsShow) {
    FakePanel p;
    p.view.setText(Control::NeiWangIP, "typed 内网");
    p.view.setText(Control::WaiWangIP, "8.8.4.4");
    p->Button1Click();
    p->Button2Click();
    EXPECT_EQ(p.os.desktop.copied, std::vector<std::string>({"typed 内网", "8.8.4.4"}));
    EXPECT_EQ(p.view.selections[Control::NeiWangIP], 1);
    EXPECT_EQ(p.view.selections[Control::WaiWangIP], 1);
}
