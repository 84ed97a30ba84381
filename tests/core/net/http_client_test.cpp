#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include "test_support/https_test_bed.h"

namespace clipwise::net {
namespace {

using namespace std::chrono_literals;
using test_support::HttpsTestBed;
using test_support::Reply;
using test_support::Stall;

class HttpClientTest : public ::testing::Test {
protected:
    HttpOptions options() const {
        HttpOptions options;
        options.trust = bed.trust;
        options.user_agent = "Clipwise-Test/1.0";
        return options;
    }
    HttpsTestBed bed;
};

std::string read_everything(HttpResponse& response) {
    return response.read_all(1 << 24);
}

TEST_F(HttpClientTest, SendsItsHeadersAndReadsTheAnswer) {
    Reply reply = Reply::bytes("hello body", "text/plain");
    reply.headers.emplace_back("X-Extra", "value");
    bed.server.serve("/hello", reply);
    auto opts = options();
    opts.headers = {{"Accept", "application/json"}, {"X-App-Id", "corvane-clipwise"}};
    HttpClient client(opts);

    auto response = client.get(bed.url("/hello?q=1"));
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.reason(), "OK");
    EXPECT_EQ(response.header("x-extra"), "value");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response.content_length(), 10);
    EXPECT_EQ(read_everything(response), "hello body");
    EXPECT_EQ(response.read_all(10), "");  // the end stays the end

    const auto requests = bed.server.requests_for("/hello");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/hello?q=1");
    EXPECT_EQ(requests[0].header("user-agent"), "Clipwise-Test/1.0");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("x-app-id"), "corvane-clipwise");
    EXPECT_EQ(requests[0].header("range"), std::nullopt);
    EXPECT_EQ(requests[0].header("accept-encoding"), std::nullopt);  // bytes arrive as stored
}

TEST_F(HttpClientTest, RangedRequestsGetTheTail) {
    bed.server.serve("/data", Reply::bytes("0123456789"));
    HttpClient client(options());
    auto response = client.get(bed.url("/data"), 4);
    EXPECT_EQ(response.status(), 206);
    EXPECT_EQ(response.header("content-range"), "bytes 4-9/10");
    EXPECT_EQ(read_everything(response), "456789");
    EXPECT_EQ(bed.server.requests_for("/data").at(0).header("range"), "bytes=4-");
}

TEST_F(HttpClientTest, SmallReadsAndLargeBodiesArriveIntact) {
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 131) % 251);
    }
    bed.server.serve("/big", Reply::bytes(body));
    HttpClient client(options());
    auto response = client.get(bed.url("/big"));
    std::string received;
    char block[7919];
    while (const std::size_t count = response.read(block, sizeof block)) {
        received.append(block, count);
    }
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
}

TEST_F(HttpClientTest, FollowsRedirectsApprovingEveryHopFirst) {
    bed.server.serve("/start", Reply::redirect("/middle", 301));
    bed.server.serve("/middle", Reply::redirect(bed.url("/final"), 307));
    bed.server.serve("/final", Reply::bytes("arrived"));
    std::vector<std::string> approved;
    auto opts = options();
    opts.approve = [&](const UrlParts& parts) { approved.push_back(parts.url); };
    HttpClient client(opts);

    auto response = client.get(bed.url("/start"), 2);
    EXPECT_EQ(read_everything(response), "rived");
    EXPECT_EQ(response.url(), bed.url("/final"));
    EXPECT_EQ(approved,
              (std::vector<std::string>{bed.url("/start"), bed.url("/middle"), bed.url("/final")}));
    // The range and the user agent travel with every hop.
    for (const auto& request : bed.server.requests()) {
        EXPECT_EQ(request.header("range"), "bytes=2-") << request.path;
        EXPECT_EQ(request.header("user-agent"), "Clipwise-Test/1.0") << request.path;
    }
}

TEST_F(HttpClientTest, ARefusedHopIsNeverRequested) {
    bed.server.serve("/start", Reply::redirect(bed.server.url("/elsewhere", "127.0.0.1")));
    bed.server.serve("/elsewhere", Reply::bytes("must not be fetched"));
    auto opts = options();
    opts.approve = [](const UrlParts& parts) {
        if (parts.host != "localhost") {
            throw Error("refused " + parts.host);
        }
    };
    HttpClient client(opts);
    try {
        client.get(bed.url("/start"));
        FAIL() << "the redirect was followed";
    } catch (const NetworkError& error) {
        FAIL() << "the approval's own error should pass through: " << error.what();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "refused 127.0.0.1");
    }
    EXPECT_TRUE(bed.server.requests_for("/elsewhere").empty());
}

TEST_F(HttpClientTest, RedirectFailuresAndErrorStatusesThrow) {
    bed.server.serve("/loop", Reply::redirect("/loop"));
    bed.server.serve("/nowhere", Reply::status_only(302));
    Reply teapot = Reply::status_only(418);
    teapot.reason = "I'm a teapot";
    bed.server.serve("/teapot", teapot);
    bed.server.serve("/broken", Reply::status_only(500));
    auto opts = options();
    opts.max_redirects = 3;
    HttpClient client(opts);

    EXPECT_THROW(client.get(bed.url("/loop")), RequestError);
    EXPECT_EQ(bed.server.requests_for("/loop").size(), 4U);  // the first request and 3 hops

    struct Case {
        const char* path;
        int status;
        const char* message;
    };
    for (const Case& c : {Case{"/missing", 404, "HTTP Error 404: Not Found"},
                          Case{"/teapot", 418, "HTTP Error 418: I'm a teapot"},
                          Case{"/broken", 500, "HTTP Error 500: Internal Server Error"},
                          Case{"/nowhere", 302, "HTTP Error 302: Found"}}) {
        SCOPED_TRACE(c.path);
        try {
            client.get(bed.url(c.path));
            ADD_FAILURE() << "no error";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(HttpClientTest, OnlyHttpsIsEverRequested) {
    test_support::LoopbackServer plain;  // plain HTTP
    plain.serve("/file", Reply::bytes("clear text"));
    HttpClient client(options());
    EXPECT_THROW(client.get(plain.url("/file")), RequestError);
    bed.server.serve("/down", Reply::redirect(plain.url("/file")));
    EXPECT_THROW(client.get(bed.url("/down")), RequestError);
    EXPECT_THROW(client.get("not an address"), RequestError);
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, AStalledReadTimesOutAndTheTransferCarriesOn) {
    // The stall lasts until the client has timed out twice.
    const test_support::Release release = test_support::make_release();
    Reply reply = Reply::bytes(std::string(1000, 'a') + std::string(1000, 'b'));
    reply.stalls = {Stall{1000, 60s, release}};
    bed.server.serve("/slow", reply);
    auto opts = options();
    opts.read_timeout = 250ms;
    HttpClient client(opts);
    auto response = client.get(bed.url("/slow"));

    std::string block(4096, '\0');
    // What arrived before the stall comes back once the stream has been quiet for a time-out.
    EXPECT_EQ(response.read(block.data(), block.size()), 1000U);
    int timeouts = 0;
    std::size_t count = 0;
    for (;;) {
        try {
            count = response.read(block.data(), block.size());
            break;
        } catch (const TimeoutError& error) {
            EXPECT_NE(std::string(error.what()).find("timed out"), std::string::npos);
            if (++timeouts == 2) {
                *release = true;
            }
        }
    }
    EXPECT_GE(timeouts, 2);
    EXPECT_EQ(block.substr(0, count), std::string(1000, 'b'));
    EXPECT_EQ(response.read(block.data(), block.size()), 0U);
}

TEST_F(HttpClientTest, SilentServersAndBrokenConnectionsFail) {
    Reply late = Reply::bytes("late");
    late.header_delay = 60s;  // ended by the server's stop at the end of the test
    bed.server.serve("/late", late);
    Reply cut = Reply::bytes(std::string(50000, 'x'));
    cut.close_after = 20000;
    bed.server.serve("/cut", cut);
    auto opts = options();
    opts.read_timeout = 300ms;
    HttpClient client(opts);

    EXPECT_THROW(client.get(bed.url("/late")), TimeoutError);

    auto response = client.get(bed.url("/cut"));
    std::string block(100000, '\0');
    std::size_t total = 0;
    try {
        while (const std::size_t count = response.read(block.data(), block.size())) {
            total += count;
        }
        FAIL() << "a truncated body read as complete";
    } catch (const ConnectionError& error) {
        EXPECT_NE(std::string(error.what()).find("connection to localhost"), std::string::npos);
    }
    EXPECT_EQ(total, 20000U);

    const std::string closed = bed.url("/late");
    bed.server.stop();
    EXPECT_THROW(client.get(closed), ConnectionError);
}

TEST(UrlParsing, SeesTheHostTheRequestWillContact) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
    };
    for (const Case& c : {
             Case{"https://example.com/a", "https", "example.com", 443},
             Case{"HTTPS://Example.COM:8443/a?b#c", "https", "Example.COM", 8443},
             Case{"https://user@example.com/", "https", "example.com", 443},
             Case{"https://example.com@evil.test/", "https", "evil.test", 443},
             Case{"https://a:b@evil.test:444/", "https", "evil.test", 444},
             Case{"http://example.com/", "http", "example.com", 80},
             Case{"https://[::1]:9/", "https", "::1", 9},
         }) {
        SCOPED_TRACE(c.url);
        const auto parts = parse_url(c.url);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
    }
    for (const char* bad :
         {"", "example.com/a", "/relative", "https://", "https://:443/", "https://exa mple.com/"}) {
        EXPECT_FALSE(parse_url(bad).has_value()) << bad;
    }
    EXPECT_EQ(resolve_url("https://a.test/x/y?q", "../z"), "https://a.test/z");
    EXPECT_EQ(resolve_url("https://a.test/x", "//b.test/p"), "https://b.test/p");
}

}  // namespace
}  // namespace clipwise::net
