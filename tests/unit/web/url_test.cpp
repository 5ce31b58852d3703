#include "web/url.h"

#include <gtest/gtest.h>

using namespace zembrola;

namespace {

TEST(ParseUrl, SplitsHostPortPathAndUserInformation) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
        const char* user_info;
    };
    const Case cases[] = {
        {"master.example/touch_server.php?servername=a&port=1", "master.example", 80,
         "/touch_server.php?servername=a&port=1", ""},
        {"http://127.0.0.1:8080/x/y", "127.0.0.1", 8080, "/x/y", ""},
        {"ftp://host", "host", 80, "/", ""},
        {"http://ann:secret@host:81/", "host", 81, "/", "ann:secret"},
        {"http://a@b@host/", "b@host", 80, "/", "a"},
        {"http://host:/", "host", 0, "/", ""},
        {"http://host:8o/", "host", 0, "/", ""},
        {"http://host:65536/", "host", 0, "/", ""},
        {"http://host:0/", "host", 0, "/", ""},
        {"http://host:1:2/", "host", 0, "/", ""},
        {"/relative/only", "", 80, "/relative/only", ""},
        {"http://host/a://b", "host", 80, "/a://b", ""},
        {"", "", 80, "/", ""},
    };
    for (const Case& c : cases) {
        const UrlParts parts = parse_url(c.url);
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.user_info, c.user_info) << c.url;
    }
}

TEST(Base64Encode, MatchesTheStandardAlphabetWithPadding) {
    struct Case {
        std::string text;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"ann:secret", "YW5uOnNlY3JldA=="},
        {"\xff\xfe\xfd", "//79"},
        {std::string("\x00\x80", 2), "AIA="},
        {"\xd6\xd0:\xce\xc4", "1tA6zsQ="},
    };
    for (const Case& c : cases) EXPECT_EQ(base64_encode(c.text), c.encoded) << c.text;
}

TEST(UrlEncode, KeepsLettersTurnsSpacesToPlusAndEncodesEveryOtherByte) {
    struct Case {
        std::string text;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"My Server", "My+Server"},
        {"Room 1", "Room+%31"},
        {"a-b_c.d~e", "a%2Db%5Fc%2Ed%7Ee"},
        {"\xb1\xb1\xbe\xa9", "%B1%B1%BE%A9"},
        {"10.0.0.1", "%31%30%2E%30%2E%30%2E%31"},
        {"%+&=", "%25%2B%26%3D"},
        {std::string("\x00z", 2), "%00z"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_encode(c.text), c.encoded) << c.text;
}

} // namespace
