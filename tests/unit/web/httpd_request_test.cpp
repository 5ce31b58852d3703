#include "web/httpd_session.h"

#include <gtest/gtest.h>

#include <string>

using namespace zembrola;

using namespace std::string_literals;

namespace {

TEST(HttpdRequestLine, OnlyGetWithAProtocolWordIsAccepted) {
    const struct {
        std::string line;
        bool accepted;
    } cases[] = {
        {"GET / HTTP/1.0", true},
        {"GET /?page=status HTTP/1.1", true},
        {"GETX / HTTP/1.0", true},
        {"GET / HTTPS", true},
        {"POST / HTTP/1.0", false},
        {"HEAD / HTTP/1.0", false},
        {"GET /", false},
        {"GET", false},
        {"get / HTTP/1.0", false},
        {"GET / http/1.0", false},
        {"", false},
        {"GET /a b HTTP/1.0", true},
        // A zero byte ends the line: here before its protocol word, there after it.
        {"GET /?page=status\0 HTTP/1.0"s, false},
        {"GET / HTTP/1.0\0 x"s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_request_line(c.line).has_value(), c.accepted);
    }
}

TEST(HttpdRequestLine, QueryParameterLookup) {
    const struct {
        const char* line;
        const char* name;
        std::optional<std::string_view> value;
    } cases[] = {
        {"GET /?page=status HTTP/1.0", "page", "status"},
        {"GET /anything?PAGE=Status HTTP/1.0", "page", "Status"},
        {"GET /?x=1&&page=status HTTP/1.0", "page", "status"},
        {"GET /?&&&page=a&page=b HTTP/1.0", "page", "a"},
        {"GET /?page= HTTP/1.0", "page", ""},
        {"GET /?page HTTP/1.0", "page", std::nullopt},
        {"GET /?pages=x HTTP/1.0", "page", std::nullopt},
        {"GET /?page=a%20b?c HTTP/1.0", "page", "a%20b?c"},
        {"GET /page=status HTTP/1.0", "page", std::nullopt},
        {"GET /?x=1 HTTP/1.0", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto request = parse_request_line(c.line);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(find_query_param(request->query_items, c.name), c.value);
    }
}

} // namespace
