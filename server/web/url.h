// Pure text helpers of the web side: splitting a URL, Base64 for Basic authorization,
// and the query encoding of the announcement. No sockets, no state.
#pragma once

#include <string>
#include <string_view>

namespace zembrola {

struct UrlParts {
    std::string host;
    int port = 80; // 0 when the port text is not a number from 1 to 65535
    std::string path = "/";
    std::string user_info;
};

// Takes the text after the first "://" (the scheme is not looked at), the path from its
// first "/" on (query included), user information before the first "@", and a port
// after the first ":" of the host part.
UrlParts parse_url(std::string_view url);

// Standard alphabet with "=" padding; bytes are taken as unsigned values.
std::string base64_encode(std::string_view text);

// A space becomes "+", ASCII letters stay, every other byte (digits and GBK bytes too)
// becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);

} // namespace zembrola
