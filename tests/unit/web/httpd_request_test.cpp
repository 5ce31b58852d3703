/*
 * Checks, from tables of literal inputs, how a browser's request line is taken apart.
 * parse_request_line accepts or refuses the whole line, target_path cuts a target down to its
 * path, and find_query_param looks a name up in the query_items of an accepted request. No server
 * or socket takes part.
 */
#include "web/httpd_session.h"

#include <gtest/gtest.h>

#include <string>

using namespace zembrola;

using namespace std::string_literals;

namespace {

// GET is held to less strictly than HEAD: GETX passes, while HEADER and HEAD/ are refused. The
// protocol word only has to begin with upper-case HTTP, so HTTPS passes too, and a further space
// inside the target does no harm.
TEST(HttpdRequestLine, OnlyGetOrHeadWithAProtocolWordIsAccepted) {
    const struct {
        std::string line;
        bool accepted;
        // False by default, so that the GET rows can leave it out; for a refused line it is not
        // read.
        bool head = false;
    } cases[] = {
        {"GET / HTTP/1.0", true},
        {"GET /?page=status HTTP/1.1", true},
        {"GETX / HTTP/1.0", true},
        {"GET / HTTPS", true},
        {"POST / HTTP/1.0", false},
        {"HEAD / HTTP/1.0", true, true},
        {"HEAD /?page=status HTTP/1.1", true, true},
        {"HEAD/ HTTP/1.0", false},
        {"head / HTTP/1.0", false},
        {"HEADER / HTTP/1.0", false},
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
        const std::optional<HttpRequestLine> request = parse_request_line(c.line);
        EXPECT_EQ(request.has_value(), c.accepted);
        if (request) {
            EXPECT_EQ(request->head, c.head);
        }
    }
}

// The scheme counts in upper or lower case, but goes only together with its two slashes, so
// `http:/x` comes back whole. A missing path becomes "/", whereas an empty target stays empty.
TEST(HttpdRequestLine, TheAbsoluteFormLosesItsSchemeAndHost) {
    const struct {
        std::string_view target;
        std::string_view path;
    } cases[] = {
        {"/metrics", "/metrics"},
        {"http://127.0.0.1:27888/metrics", "/metrics"},
        {"HTTPS://example.org/a/b", "/a/b"},
        {"http://example.org", "/"},
        {"http:/x", "http:/x"},
        {"ftp://example.org/metrics", "ftp://example.org/metrics"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(target_path(c.target), c.path) << c.target;
}

// Names match in either case, values keep their case and their percent escapes, and the first of
// two equal names wins. `page=` gives an empty value, `page` without the equals sign gives none.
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
