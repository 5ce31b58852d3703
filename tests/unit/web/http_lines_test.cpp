#include "web/http_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zembrola;

using namespace std::string_literals;

namespace {

TEST(HttpLines, FindsTheFirstLineEnd) {
    const struct {
        std::string received;
        std::optional<std::size_t> length;
        std::size_t end_length;
    } cases[] = {
        {"", std::nullopt, 0}, {"abc", std::nullopt, 0}, {"abc\r", 3, 1}, {"abc\r\nx", 3, 2},
        {"abc\n\rx", 3, 2},    {"\r\r", 0, 1},           {"\n\n", 0, 1},  {"a\0b\nc"s, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        const std::optional<HttpLineEnd> end = find_line_end(c.received);
        ASSERT_EQ(end.has_value(), c.length.has_value());
        if (!end) continue;
        EXPECT_EQ(end->length, *c.length);
        EXPECT_EQ(end->end_length, c.end_length);
    }
}

struct TakeCase {
    std::string received;
    HttpTake result;
    std::string text;
    std::size_t consumed;
};

TEST(HttpLines, TheThreeReadersAtTheirLimits) {
    // Limit 4 throughout.
    const TakeCase request_cases[] = {
        {"abcd\r\n", HttpTake::taken, "abcd", 6}, {"abcde\r\n", HttpTake::too_long, "", 0},
        {"abcd", HttpTake::none, "", 0},          {"abcde", HttpTake::too_long, "", 0},
        {"a\0c\n"s, HttpTake::taken, "a\0c"s, 4}, {"\n", HttpTake::taken, "", 1},
    };
    const TakeCase status_cases[] = {
        {"abcd\r\n", HttpTake::taken, "abcd", 6},
        {"abcdef\r\n", HttpTake::taken, "abcd", 4},
        {"abcdef", HttpTake::none, "", 0},
        {"a\0c\n"s, HttpTake::taken, "a", 4},
    };
    const TakeCase header_cases[] = {
        {"abcd\n\r", HttpTake::taken, "abcd", 6},
        {"abcdef\r\nX", HttpTake::taken, "abcd", 8},
        {"abcdef", HttpTake::none, "", 0},
        {"\0bc\r\n"s, HttpTake::taken, "", 5},
    };
    const auto check = [](const TakeCase& c, const HttpLine& line) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(line.result, c.result);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.consumed, c.consumed);
    };
    for (const TakeCase& c : request_cases) check(c, HttpRequestLines{}.take(c.received, 4));
    for (const TakeCase& c : status_cases) check(c, take_status_line(c.received, 4));
    for (const TakeCase& c : header_cases) check(c, take_header_line(c.received, 4));
}

TEST(HttpLines, ACarriedCrSwallowsOnlyTheLfThatComesFirst) {
    HttpRequestLines lines;
    EXPECT_EQ(lines.take("A\r", 100).consumed, 2u);
    const HttpLine next = lines.take("\nB\n", 100);
    EXPECT_EQ(next.text, "B");
    EXPECT_EQ(next.consumed, 3u);
    // Once anything else has come, an LF is an empty line again.
    EXPECT_EQ(lines.take("C\r", 100).consumed, 2u);
    EXPECT_EQ(lines.take("D\n", 100).text, "D");
    EXPECT_EQ(lines.take("\n", 100).result, HttpTake::taken);
}

// Takes lines as the bytes arrive in two pieces, cut at `cut`, until a reader gives
// nothing more (or too long, shown as "<too long>").
std::vector<std::string> lines_cut_at(const std::string& input, std::size_t cut,
                                      const std::function<HttpLine(std::string_view)>& take) {
    std::vector<std::string> lines;
    std::string pending;
    for (const std::string& piece : {input.substr(0, cut), input.substr(cut)}) {
        pending += piece;
        for (;;) {
            HttpLine line = take(pending);
            pending.erase(0, line.consumed);
            if (line.result == HttpTake::none) break;
            if (line.result == HttpTake::too_long) {
                lines.push_back("<too long>");
                return lines;
            }
            lines.push_back(std::move(line.text));
        }
    }
    return lines;
}

// Only a CR is carried over: an LF CR pair cut in two would still read as two ends.
TEST(HttpLines, TheRequestReaderGivesTheSameLinesWhereverTheInputIsCut) {
    const std::string inputs[] = {
        "GET /?page=status HTTP/1.0\r\nHost: a\r\nX-Empty:\r\n\r\n",
        "GET / HTTP/1.0\nHost: a\n\n",
        "GET / HTTP/1.0\r\n\n", // a whole CR LF at the end of a piece carries nothing
        "GET / HTTP/1.0\r\nX-Long: " + std::string(40, 'x') + "\r\n\r\n",
    };
    for (const std::string& input : inputs) {
        const auto whole =
            lines_cut_at(input, input.size(), [r = HttpRequestLines{}](std::string_view b) mutable {
                return r.take(b, 30);
            });
        ASSERT_GE(whole.size(), 2u);
        for (std::size_t cut = 0; cut < input.size(); ++cut) {
            SCOPED_TRACE(input + " cut at " + std::to_string(cut));
            HttpRequestLines reader;
            EXPECT_EQ(
                lines_cut_at(input, cut, [&](std::string_view b) { return reader.take(b, 30); }),
                whole);
        }
    }
}

// Bytes held in a receive ring come in two parts wherever the ring's end falls.
TEST(HttpLines, TheRequestReaderGivesTheSameLinesWhereverTheRingIsCut) {
    const std::string input = "GET / HTTP/1.0\r\nHost: a\n\rX:\r\n\r\n";
    const auto lines_of = [](HttpReceived received) {
        HttpRequestLines reader;
        std::vector<std::string> lines;
        for (;;) {
            HttpLine line = reader.take(received, 30);
            received = received.without_prefix(line.consumed);
            if (line.result != HttpTake::taken) return lines;
            lines.push_back(std::move(line.text));
        }
    };
    const std::vector<std::string> whole = {"GET / HTTP/1.0", "Host: a", "X:", ""};
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(lines_of(HttpReceived(std::string_view(input).substr(0, cut),
                                        std::string_view(input).substr(cut))),
                  whole);
    }
}

// A line held unfinished while it grows a byte at a time is searched once in all, not
// once more with every byte; once its end comes it is copied once.
TEST(HttpLines, TheRequestReaderSearchesAHeldLineOnce) {
    HttpRequestLines reader;
    std::string held;
    for (int i = 0; i < 1000; ++i) {
        held += 'a';
        ASSERT_EQ(reader.take(held, 4000).result, HttpTake::none);
    }
    EXPECT_EQ(reader.bytes_examined(), held.size());
    const HttpLine line = reader.take(held + "\r\n", 4000);
    EXPECT_EQ(line.text, held);
    EXPECT_EQ(line.consumed, held.size() + 2);
    EXPECT_EQ(reader.bytes_examined(), 2 * held.size() + 1) << "each byte searched and copied once";
}

TEST(HttpLines, TheClientReadersGiveTheSameLinesWhereverTheInputIsCut) {
    const std::string input = "HTTP/1.0 200 OK, and a status line cut at the limit\r\n"
                              "Content-Type: text/plain\r\nX-Long: " +
                              std::string(40, 'x') + "\r\nA:\0b\r\n\r\nbody"s;
    const auto reader = [] {
        return [status_read = false](std::string_view b) mutable {
            if (status_read) return take_header_line(b, 30);
            HttpLine line = take_status_line(b, 30);
            status_read = line.result == HttpTake::taken;
            return line;
        };
    };
    const std::vector<std::string> whole = lines_cut_at(input, input.size(), reader());
    EXPECT_EQ(whole, (std::vector<std::string>{"HTTP/1.0 200 OK, and a status ",
                                               "line cut at the limit", "Content-Type: text/plain",
                                               "X-Long: " + std::string(22, 'x'), "A:", ""}));
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        // No carried CR here: a cut inside CR LF gives an empty line of its own.
        if (cut > 0 && input[cut - 1] == '\r' && input[cut] == '\n') continue;
        SCOPED_TRACE(cut);
        EXPECT_EQ(lines_cut_at(input, cut, reader()), whole);
    }
}

TEST(HttpLines, TheResponseReaderKeepsACrLfCutAnywhereOneLineEnd) {
    const std::string inputs[] = {
        "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/\r\n\r\n",
        "HTTP/1.0 200 OK\r\nA: 1\r\nB: 2\r\r\n",
        "HTTP/1.0 200 OK\n\nbody",
    };
    const auto reader = [] {
        return [r = HttpResponseLines{}, status_read = false](std::string_view b) mutable {
            if (status_read) return r.header_line(b, 30);
            HttpLine line = r.status_line(b, 30);
            status_read = line.result == HttpTake::taken;
            return line;
        };
    };
    const std::vector<std::vector<std::string>> expected = {
        {"HTTP/1.0 302 Found", "Location: http://127.0.0.1/", ""},
        {"HTTP/1.0 200 OK", "A: 1", "B: 2", ""},
        {"HTTP/1.0 200 OK", ""},
    };
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        for (std::size_t cut = 0; cut <= inputs[i].size(); ++cut) {
            SCOPED_TRACE(inputs[i] + " cut at " + std::to_string(cut));
            EXPECT_EQ(lines_cut_at(inputs[i], cut, reader()), expected[i]);
        }
    }
}

TEST(HttpLines, HeaderLookup) {
    const std::vector<std::string> lines = {"Host:  example", "X-Long: v: w", "x-long: second",
                                            "Empty:", "Location:/here"};
    const struct {
        const char* name;
        std::optional<std::string_view> value;
    } cases[] = {
        {"HOST", "example"},   {"host:", "example"},  {"X-Long", "v: w"},
        {"Empty", ""},         {"location", "/here"}, {"X", std::nullopt},
        {"Hos", std::nullopt}, {"", std::nullopt},    {":", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_header(lines, c.name), c.value);
    }
}

} // namespace
