#include "web/http_client.h"

#include "web/tcp_listener.h"

#include "support/fake_name_service.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using Reply = LocalHttpServer::Reply;

// Steps until a final answer, for at most five seconds; records every answer.
int run(HttpClient& client, std::vector<int>* answers = nullptr) {
    for (int i = 0; i < 5000; ++i) {
        const int answer = client.step();
        if (answers != nullptr) answers->push_back(answer);
        if (answer != 0) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

TEST(HttpClient, SendsTheRequestAndReadsHeadersThenSeesTheClose) {
    LocalHttpServer server([](const std::string&) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Empty:\r\n\r\nbody"};
    });
    HttpClient client(nullptr, 16384);
    client.add_header("Zembrola-games: a|b|");
    client.add_header("Zembrola-wgames: ");
    client.get("127.0.0.1:" + std::to_string(server.port()) + "/touch_server.php?x=1&y=%31");

    std::vector<int> answers;
    ASSERT_EQ(run(client, &answers), 1);
    EXPECT_EQ(answers.back(), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /touch_server.php?x=1&y=%31 HTTP/1.0\r\n"
                                    "Host:127.0.0.1:" +
                                        std::to_string(server.port()) +
                                        "\r\n"
                                        "Zembrola-games: a|b|\r\n"
                                        "Zembrola-wgames: \r\n"
                                        "\r\n");
    EXPECT_EQ(client.status_code(), 200);
    EXPECT_EQ(client.status_line(), "HTTP/1.0 200 OK");
    EXPECT_EQ(client.progress(), 2);
    EXPECT_EQ(client.response_header("content-type"), "text/plain");
    EXPECT_EQ(client.response_header("Content-Type:"), "text/plain");
    EXPECT_EQ(client.response_header("X-Empty"), "");
    EXPECT_EQ(client.response_header("Missing"), std::nullopt);
    EXPECT_EQ(client.response_header(""), std::nullopt);
    char body[8];
    ASSERT_EQ(client.peek_body(body, sizeof body), 4u);
    EXPECT_EQ(std::string(body, 4), "body");
}

TEST(HttpClient, FollowsARedirectWithTheSameAddedHeaders) {
    std::string base;
    LocalHttpServer server([&base](const std::string& request) {
        if (request.starts_with("GET /old "))
            return Reply{"HTTP/1.0 301 Moved\r\nServer: t\r\nlocation:   " + base +
                         "/new?a=1\r\n\r\n"};
        return Reply{"HTTP/1.0 200 OK\r\n\r\n"};
    });
    base = server.base_url();
    HttpClient client(nullptr, 16384);
    client.add_header("X-Kept: yes");
    client.get(base + "/old");
    ASSERT_EQ(run(client), 1);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1],
              "GET /new?a=1 HTTP/1.0\r\nHost:" + base.substr(7) + "\r\nX-Kept: yes\r\n\r\n");
    EXPECT_EQ(client.url(), base + "/new?a=1");
    EXPECT_EQ(client.status_code(), 200);
    EXPECT_TRUE(client.response_headers().empty()) << "headers of a redirect are not kept";
}

TEST(HttpClient, RedirectsThatCannotBeFollowedFail) {
    struct Case {
        const char* reply;
        const char* error;
    };
    const Case cases[] = {
        {"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n", "invalid URL"},
        {"HTTP/1.0 301 Moved\r\nLocation:\r\nServer: t\r\n\r\n", ""},
        {"HTTP/1.0 404 Not Found\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"HTTP/1.0 500 Error 200\r\n\r\n", "HTTP/1.0 500 Error 200"},
    };
    for (const Case& c : cases) {
        LocalHttpServer server([&c](const std::string&) {
            return Reply{c.reply, false}; // held open: only the answer can end the request
        });
        HttpClient client(nullptr, 4096);
        client.get(server.base_url() + "/");
        EXPECT_EQ(run(client), -1) << c.reply;
        EXPECT_EQ(client.error_text(), c.error) << c.reply;
        EXPECT_EQ(client.progress(), -1);
        EXPECT_EQ(client.step(), -1) << "a failed client stays failed";
    }
}

TEST(HttpClient, UserInformationBecomesBasicAuthorization) {
    LocalHttpServer server([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    HttpClient client(nullptr, 4096);
    client.get("http://ann:s\xe9same@127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(run(client), 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET / HTTP/1.0\r\nHost:127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nAuthorization: Basic YW5uOnPpc2FtZQ==\r\n\r\n");
}

TEST(HttpClient, AProxyGetsTheWholeUrlAndItsOwnAuthorization) {
    LocalHttpServer proxy([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    HttpClient client(nullptr, 4096,
                      "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port()) + "/ignored");
    // The target is never looked up: the connection goes to the proxy.
    client.get("http://target.invalid:81/page?q=1");
    ASSERT_EQ(run(client), 1);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0], "GET http://target.invalid:81/page?q=1 HTTP/1.0\r\n"
                                   "Host:target.invalid:81\r\n"
                                   "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
    // Port 80 goes without saying.
    client.get("http://target.invalid/page");
    ASSERT_EQ(run(client), 1);
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests()[1], "GET http://target.invalid/page HTTP/1.0\r\n"
                                   "Host:target.invalid\r\n"
                                   "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
}

TEST(HttpClient, UnusableUrlsAndHeadersAreRefused) {
    const char* urls[] = {"http://127.0.0.1:80x/", "http://:80/", "/only/a/path",
                          "http://127.0.0.1:0/", "http://127.0.0.1/a\r\nX-Evil: 1"};
    for (const char* url : urls) {
        HttpClient client(nullptr, 4096);
        client.get(url);
        EXPECT_EQ(client.step(), -1) << url;
        EXPECT_EQ(client.error_text(), "invalid URL") << url;
    }

    LocalHttpServer server([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    HttpClient client(nullptr, 4096);
    client.add_header("X-Bad: a\nX-Evil: 1");
    client.add_header("X-Bad: a\rb");
    client.add_header("X-Good: 1");
    client.get(server.base_url() + "/");
    ASSERT_EQ(run(client), 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET / HTTP/1.0\r\nHost:" + server.base_url().substr(7) + "\r\nX-Good: 1\r\n\r\n");
}

TEST(HttpClient, ConnectionFailuresBringTheConnectionsError) {
    std::uint16_t closed_port;
    {
        LocalHttpServer gone([](const std::string&) { return Reply{}; });
        closed_port = gone.port();
    }
    FakeNameService names; // knows no name at all
    Resolver resolver(4, names.lookups());
    struct Case {
        std::string url;
        const char* error;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "connecting to host"},
        {"http://unknown.invalid/", "resolving hostname"},
    };
    for (const Case& c : cases) {
        HttpClient client(&resolver, 4096);
        client.get(c.url);
        EXPECT_EQ(run(client), -1) << c.url;
        EXPECT_EQ(client.error_text(), c.error) << c.url;
    }
}

TEST(HttpClient, AHostNameIsConnectedThroughTheResolver) {
    LocalHttpServer server([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    FakeNameService names;
    names.add("master.example", 127, 0, 0, 1);
    Resolver resolver(4, names.lookups());
    HttpClient client(&resolver, 4096);
    client.get("master.example:" + std::to_string(server.port()) + "/touch");
    ASSERT_EQ(run(client), 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /touch HTTP/1.0\r\nHost:master.example:" +
                                        std::to_string(server.port()) + "\r\n\r\n");
}

TEST(HttpClient, OverlongLinesAreCut) {
    const std::string long_status = "HTTP/1.0 200 " + std::string(5000, 's');
    const std::string long_header = "X-Long: " + std::string(5000, 'h');
    LocalHttpServer server([&](const std::string&) {
        return Reply{long_status + "\r\n" + long_header + "\r\nX-After: 1\r\n\r\n"};
    });
    HttpClient client(nullptr, 16384);
    client.get(server.base_url() + "/");
    ASSERT_EQ(run(client), 1);
    EXPECT_EQ(client.status_line(), long_status.substr(0, 4095));
    EXPECT_EQ(client.status_code(), 200);
    const std::vector<std::string>& headers = client.response_headers();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], long_status.substr(4095)) << "the status line's rest";
    EXPECT_EQ(headers[1], long_header.substr(0, 4096)) << "a header's rest is dropped";
    EXPECT_EQ(client.response_header("x-after"), "1");
}

TEST(HttpClient, ABodyStaysInTheRingUntilTheServerCloses) {
    LocalHttpServer server([](const std::string&) {
        return Reply{"HTTP/1.0 200 OK\r\nA: 1\r\n\r\npartial", false};
    });
    HttpClient client(nullptr, 4096);
    client.get(server.base_url() + "/");
    for (int i = 0; i < 5000 && client.progress() < 2; ++i) {
        ASSERT_EQ(client.step(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(client.progress(), 2);
    for (int i = 0; i < 5000 && client.body_available() < 7; ++i) {
        ASSERT_EQ(client.step(), 0) << "the server has not closed";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char body[16];
    ASSERT_EQ(client.read_body(body, sizeof body), 7u);
    EXPECT_EQ(std::string(body, 7), "partial");
    EXPECT_EQ(client.body_available(), 0u);
}

TEST(HttpClient, TheBodyEndsAtItsLengthOnlyWhenTheLengthIsClear) {
    struct Case {
        const char* head;
        int answer; // once the four body bytes are in, the server holding the connection
    };
    const Case cases[] = {
        {"Content-Length: 4", 1},
        {"content-length:4  ", 1},
        {"Content-Length: 5", 0},
        {"Content-Length: 4\r\nContent-Length: 5", 0}, // which one to believe?
        {"Content-Length: 4\r\nContent-Length: 4", 1},
        {"Content-Length: 4x", 0},
        {"Content-Length: 99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        LocalHttpServer server([&c](const std::string&) {
            return Reply{std::string("HTTP/1.0 200 OK\r\n") + c.head + "\r\n\r\nbody", false};
        });
        HttpClient client(nullptr, 4096);
        client.get(server.base_url() + "/");
        int answer = 0;
        for (int i = 0; i < 5000 && answer == 0 && client.body_available() < 4; ++i) {
            answer = client.step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(client.body_available(), 4u);
        EXPECT_EQ(client.step(), c.answer);
    }
}

TEST(HttpClient, ARedirectWhoseCrLfArrivesInTwoPiecesIsFollowed) {
    LocalHttpServer target([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    TcpListener listener(0, platform::NetAddress::from_ipv4(127, 0, 0, 1, 0));
    ASSERT_GT(listener.local_port(), 0);
    HttpClient client(nullptr, 4096);
    client.get("127.0.0.1:" + std::to_string(listener.local_port()) + "/old");
    std::unique_ptr<TcpConnection> server;
    for (int i = 0; i < 5000 && !server; ++i) {
        ASSERT_EQ(client.step(), 0);
        server = listener.accept_connection(4096, 4096);
        if (!server) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(server);
    server->write_string("HTTP/1.0 302 Found\r");
    for (int i = 0; i < 5000 && client.status_line().empty(); ++i) {
        (void)server->step();
        ASSERT_EQ(client.step(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(client.status_code(), 302);
    server->write_string("\nLocation: " + target.base_url() + "/new\r\n\r\n");
    int answer = 0;
    for (int i = 0; i < 5000 && answer == 0; ++i) {
        (void)server->step();
        answer = client.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answer, 1) << client.error_text();
    EXPECT_EQ(client.url(), target.base_url() + "/new");
    EXPECT_EQ(client.status_code(), 200);
    EXPECT_EQ(target.requests().size(), 1u);
}

TEST(HttpClient, EndlessHeaderLinesAreReadButNotAllKept) {
    std::string flood;
    for (int i = 0; i < 100'000; ++i) flood += "a\n";
    LocalHttpServer server([&flood](const std::string&) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" + flood + "\r\nbody"};
    });
    HttpClient client(nullptr, 16384);
    client.get(server.base_url() + "/");
    ASSERT_EQ(run(client), 1);
    EXPECT_EQ(client.progress(), 2) << "the empty line after the flood is still found";
    EXPECT_EQ(client.response_header("content-type"), "text/plain");
    std::size_t cost = 0;
    for (const std::string& line : client.response_headers()) cost += sizeof line + line.size();
    EXPECT_EQ(client.kept_headers_cost(), cost);
    EXPECT_LE(cost, HttpClient::kept_headers_limit);
    char body[8];
    ASSERT_EQ(client.peek_body(body, sizeof body), 4u);
    EXPECT_EQ(std::string(body, 4), "body");
}

} // namespace
