// The status page's request reader, fed the same bytes whole and in pieces: the lines it
// takes (and where it finds one too long) do not depend on how the bytes arrived, and the
// request line and query are cut up without surprises.
//
// Input: [limit:u8][count:u8][count piece lengths:u8] then the bytes a browser sends.
#include "fuzz_support.h"
#include "web/httpd_session.h"

#include <string>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

struct Read {
    std::vector<std::string> lines;
    bool too_long = false;
};

// What the session does after each arrival: takes lines until none is complete.
void take_lines(HttpRequestLines& reader, std::string& received, std::size_t limit, Read& read) {
    while (!read.too_long) {
        const HttpLine line = reader.take(received, limit);
        FUZZ_CHECK(line.consumed <= received.size());
        received.erase(0, line.consumed);
        if (line.result == HttpTake::too_long) {
            read.too_long = true;
        } else if (line.result == HttpTake::taken) {
            FUZZ_CHECK(line.text.size() <= limit);
            FUZZ_CHECK(line.text.find_first_of("\r\n") == std::string::npos);
            read.lines.push_back(line.text);
        } else if (line.consumed == 0) {
            return;
        }
    }
}

Read read_in_pieces(std::string_view bytes, const std::vector<std::size_t>& pieces,
                    std::size_t limit) {
    HttpRequestLines reader;
    Read read;
    std::string received;
    std::size_t next = 0;
    for (std::size_t i = 0; next < bytes.size() || i == 0; ++i) {
        const std::size_t length = i < pieces.size() ? pieces[i] : bytes.size() - next;
        received.append(bytes.substr(next, length));
        next = std::min(bytes.size(), next + length);
        take_lines(reader, received, limit, read);
        if (read.too_long) break;
    }
    return read;
}

void check_request_line(const std::string& line) {
    const auto request = parse_request_line(line);
    if (!request) return;
    FUZZ_CHECK(request->method_and_path.rfind("GET", 0) == 0);
    for (const std::string& item : request->query_items)
        FUZZ_CHECK(item.find('&') == std::string::npos);
    for (const char* name : {"page", "id", "", "x="}) {
        const auto value = find_query_param(request->query_items, name);
        if (value) FUZZ_CHECK(value->size() <= line.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::size_t limit = input.u8() + 1;
    std::vector<std::size_t> pieces;
    for (const std::uint8_t length : input.bytes(input.u8())) pieces.push_back(length);
    const std::string_view bytes = as_text(input.rest());

    const Read whole = read_in_pieces(bytes, {bytes.size()}, limit);
    const Read split = read_in_pieces(bytes, pieces, limit);
    // An LF CR cut between two arrivals is two line ends; browsers send CR LF.
    if (bytes.find("\n\r") == std::string_view::npos) {
        FUZZ_CHECK(whole.lines == split.lines);
        FUZZ_CHECK(whole.too_long == split.too_long);
    }
    if (!whole.lines.empty()) check_request_line(whole.lines.front());
    const std::vector<std::string> headers(whole.lines.begin() + (whole.lines.empty() ? 0 : 1),
                                           whole.lines.end());
    for (const char* name : {"Host", "authorization:", ""}) {
        const auto value = find_header(headers, name);
        if (value) FUZZ_CHECK(*name != '\0');
    }
    return 0;
}
