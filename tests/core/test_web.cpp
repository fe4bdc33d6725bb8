// POST and GET requests against a local HTTPS server whose certificate comes from a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/ls_errors_mac.h"
#include "core/ls_threading.h"
#include "core/ls_web.h"
#include "fixtures/https_test_server.h"
#include "platform/url_error_table.h"

using namespace TestHttps;

namespace {

// Filled by the callback that Into makes: ok tells whether body or error holds the result, and
// calls lets a test see that the callback ran exactly once.
struct Answer {
    bool ok = false;
    std::string body;
    LS::Error error{};
    int calls = 0;
};

LS::Span<char const> ToSpan(std::string const& text) {
    return {text.data(), text.size()};
}

class WebTest : public ::testing::Test {
protected:
    // Order matters: the CA needs the folder, and the trust and the server need the CA. Members
    // are built from top to bottom and destroyed in reverse, so a new one must come after what it
    // uses.
    std::string folder = MakeTestFolder("web");
    TestCertificateAuthority ca{folder, "ca"};
    // Idle time-out: short enough for the stall cases, long enough for a loaded sanitizer run.
    ScopedTestTrust trust{ca, folder, 4000};
    HttpsTestServer server{ca, [](TestRequest const&) { return TestResponse{}; }};

    void TearDown() override { std::filesystem::remove_all(folder); }

    // The callback keeps a reference to answer, so answer must outlive the request. It copies the
    // body because the span is only a view of bytes it doesn't own.
    static LS::WebResultCallback Into(Answer& answer) {
        return [&answer](LS::Outcome<LS::Span<char const>> outcome) {
            ++answer.calls;
            answer.ok = outcome.HasValue();
            if (answer.ok)
                answer.body.assign(outcome.Value().data(), outcome.Value().size());
            else
                answer.error = outcome.GetError();
        };
    }

    Answer Post(std::string const& url, LS::Span<char const> body, LS::Optional<LS::BasicAuth> auth = {}) {
        Answer answer;
        LS::WebSession* session = LS::WebPostRequest(ToSpan(url), body, Into(answer), auth);
        // An EXPECT, because ASSERT can't be used in a function that returns a value; the wait
        // below accepts null, so the run can go on.
        EXPECT_NE(session, nullptr);
        // Blocks until the request has ended, which must come before answer is read or returned.
        // The session is gone afterwards.
        LS::WaitForRequestCompletionAndDelete(session);
        EXPECT_EQ(answer.calls, 1);
        return answer;
    }
};

void ExpectDebugText(LS::Error const& error) {
    std::string text = error.extra_debug_info;
    EXPECT_NE(text.find("ls_web_mac"), std::string::npos) << text;
    EXPECT_NE(text.find(". Line: "), std::string::npos) << text;
}

TEST_F(WebTest, PostSendsExactlyTheBodyAndOurHeaders) {
    struct Case {
        char const* name;
        bool with_auth;
        char const* username;
        char const* password;
        char const* authorization; // expected header value, null for none
    };
    // The expected value is the Base64 form of name, colon and password: "bob:" gives "Ym9iOg=="
    // even with an empty password. The bytes go in as UTF-8, and a further colon in the password
    // stays as it is.
    Case const cases[] = {
        {"no credentials", false, "", "", nullptr},
        {"credentials", true, "ann@example.com", "s3cret", "Basic YW5uQGV4YW1wbGUuY29tOnMzY3JldA=="},
        {"empty password", true, "bob", "", "Basic Ym9iOg=="},
        {"UTF-8 and colons", true, "\xc3\xa9l\xc3\xa8ve", "p\xc3\xa4ss w:rd",
         "Basic w6lsw6h2ZTpww6RzcyB3OnJk"},
    };
    // The body is a view into a longer buffer: nothing past it may be sent.
    static char const buffer[] = "{\"ticket\":\"T-1\",\"device\":42}TRAILING";
    // 36 characters less the 8 of TRAILING leave a body of 28 bytes without a terminator.
    LS::Span<char const> body{buffer, std::strlen(buffer) - std::strlen("TRAILING")};
    server.SetHandler([](TestRequest const& r) {
        TestResponse response;
        response.body = "echo:" + r.body;
        return response;
    });
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LS::Optional<LS::BasicAuth> auth;
        if (c.with_auth)
            auth = LS::BasicAuth{LS::FromNullTerminated(c.username), LS::FromNullTerminated(c.password)};
        Answer answer = Post(server.Url("/api/login?x=1"), body, auth);
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.body, "echo:{\"ticket\":\"T-1\",\"device\":42}");

        TestRequest const seen = server.Requests().back();
        EXPECT_EQ(seen.request_line, "POST /api/login?x=1 HTTP/1.1");
        EXPECT_EQ(seen.body, "{\"ticket\":\"T-1\",\"device\":42}");
        EXPECT_EQ(seen.Header("User-Agent"), "LSClient Mac");
        EXPECT_EQ(seen.HasHeader("Authorization"), c.authorization != nullptr);
        EXPECT_EQ(seen.Header("Authorization"), c.authorization ? c.authorization : "");
        // Nothing of our own beyond those; of the transfer's own only these.
        std::string names;
        // Joined in the order of arrival, so an added, missing or moved header changes the text
        // and fails the test.
        for (auto const& header : seen.headers)
            names += header.first + ";";
        EXPECT_EQ(names, c.authorization ? "Host;Accept;User-Agent;Authorization;Content-Length;"
                                         : "Host;Accept;User-Agent;Content-Length;");
    }
    LS::WaitForRequestCompletionAndDelete(nullptr);
}

TEST_F(WebTest, StatusDecidesBetweenBodyAndHttpError) {
    struct Case {
        int status;
        char const* body;
        bool ok;
    };
    // The rows sit on both sides of the edge: 200 to 299 deliver the body, even an empty one,
    // while 300 and above become an error that takes the place of the body.
    Case const cases[] = {{200, "fine", true},  {204, "", true},      {200, "", true},
                          {299, "edge", true},  {300, "many", false}, {401, "no", false},
                          {404, "gone", false}, {500, "oops", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.status);
        server.SetHandler([&c](TestRequest const&) {
            TestResponse response;
            response.status = c.status;
            response.body = c.body;
            return response;
        });
        Answer answer = Post(server.Url("/status"), "{}"_s);
        ASSERT_EQ(answer.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(answer.body, c.body);
        } else {
            // The kind of error is told by the address of its type object, so pointers are
            // compared; the code is then the HTTP status itself.
            EXPECT_EQ(answer.error.type, &LS::HttpCodeType());
            EXPECT_EQ(answer.error.code, c.status);
            ExpectDebugText(answer.error);
        }
    }
}

TEST_F(WebTest, TransportFailuresAreUrlErrors) {
    std::string other_folder = MakeTestFolder("web-other");
    TestCertificateAuthority other_ca{other_folder, "other"};
    std::filesystem::remove_all(other_folder); // nothing may trust it, so its file is not needed
    HttpsTestServer untrusted{other_ca, [](TestRequest const&) { return TestResponse{}; }};
    // Sends 100 of 4096 bytes and then goes quiet, so the idle time-out of 4000 ms has to end the
    // request even though the answer had begun.
    HttpsTestServer stalling{ca, [](TestRequest const&) {
                                 TestResponse response;
                                 response.body = std::string(4096, 's');
                                 response.stall_after = 100;
                                 return response;
                             }};
    // The connection closes after 30000 of 100000 bytes, which must not pass as a short but
    // complete body.
    HttpsTestServer dropping{ca, [](TestRequest const&) {
                                 TestResponse response;
                                 response.body = std::string(100000, 'd');
                                 response.drop_after = 30000;
                                 return response;
                             }};
    // Each answer makes the target longer, /loop, /loopx, /loopxx, so no address repeats and only
    // a limit on the number of redirects can end it.
    HttpsTestServer looping{ca, [](TestRequest const& r) { return TestResponse::Redirect(r.target + "x"); }};
    server.SetHandler([&](TestRequest const&) {
        return TestResponse::Redirect("http://127.0.0.1:" + std::to_string(server.Port()) + "/plain");
    });
    struct Case {
        char const* name;
        std::string url;
        i64 code;
    };
    // The plain http row and the redirect to plain http use a port that is listening, so the error
    // comes from the scheme and not from a refused connection. The malformed row has an opening
    // bracket that is never closed.
    Case const cases[] = {
        {"connection refused", "https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/",
         Platform::k_url_error_cannot_connect_to_host},
        {"host not found", std::string("https://") + k_unresolvable_host + "/login",
         Platform::k_url_error_cannot_find_host},
        {"certificate of another CA", untrusted.Url("/"), Platform::k_url_error_server_certificate_untrusted},
        {"plain http", "http://127.0.0.1:" + std::to_string(server.Port()) + "/",
         Platform::k_url_error_unsupported_url},
        {"redirect to plain http", server.Url("/"), Platform::k_url_error_unsupported_url},
        {"endless redirects", looping.Url("/loop"), Platform::k_url_error_http_too_many_redirects},
        {"malformed", "https://[::1/", Platform::k_url_error_bad_url},
        {"stalled", stalling.Url("/"), Platform::k_url_error_timed_out},
        {"dropped mid-body", dropping.Url("/"), Platform::k_url_error_network_connection_lost},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = Post(c.url, "{}"_s);
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.type, &LS::url_code_type);
        EXPECT_EQ(answer.error.code, c.code);
        ExpectDebugText(answer.error);
    }
    // The handshake must fail before the request goes out, so a server with an untrusted
    // certificate doesn't get to see the body.
    EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(WebTest, ASlowButSteadyAnswerIsNotCutShort) {
    // Longer in all than the idle time-out of four seconds, but never idle that long.
    server.SetHandler([](TestRequest const&) {
        TestResponse response;
        response.body = std::string(12 * 1024, 't');
        response.chunked = true;
        // 12 pieces of 1024 bytes at 500 ms each take about 6 seconds in all, while a single pause
        // is an eighth of the limit.
        response.trickle_bytes = 1024;
        response.trickle_delay_ms = 500;
        return response;
    });
    Answer answer = Post(server.Url("/slow"), "{}"_s);
    ASSERT_TRUE(answer.ok) << answer.error.code;
    EXPECT_EQ(answer.body, std::string(12 * 1024, 't'));
}

TEST_F(WebTest, CredentialsDoNotFollowARedirectToAnotherHost) {
    HttpsTestServer other{ca, [](TestRequest const&) {
                              TestResponse response;
                              response.body = "landed";
                              return response;
                          }};
    server.SetHandler([&](TestRequest const& r) {
        if (r.target == "/same") return TestResponse::Redirect(server.Url("/there"));
        // The second server is reached under the name localhost, so this redirect changes the
        // host; /same goes back to the first server.
        if (r.target == "/away") return TestResponse::Redirect(other.UrlAt("localhost", "/there"));
        TestResponse response;
        response.body = "here";
        return response;
    });
    LS::BasicAuth auth{"ann"_s, "pw"_s};

    Answer away = Post(server.Url("/away"), "{}"_s, auth);
    ASSERT_TRUE(away.ok);
    EXPECT_EQ(away.body, "landed");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
    EXPECT_EQ(other.Requests()[0].Header("User-Agent"), "LSClient Mac");

    Answer same = Post(server.Url("/same"), "{}"_s, auth);
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.body, "here");
    // Three requests by now, /away, /same and /there: the credentials went out with both first
    // requests and again after the redirect within the host.
    for (TestRequest const& r : server.Requests())
        EXPECT_TRUE(r.HasHeader("Authorization")) << r.request_line;
}

TEST_F(WebTest, GetServerDataFetchesHostAndPath) {
    server.SetHandler([](TestRequest const& r) {
        TestResponse response;
        response.status = r.target == "/missing" ? 404 : 200;
        response.body = "data for " + r.target;
        return response;
    });
    // Host and port only: the scheme is left out, and the path brings its own slash.
    std::string host = "127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        char const* path;
        bool ok;
    };
    for (Case const c : {Case{"/v1/info", true}, Case{"/missing", false}}) {
        SCOPED_TRACE(c.path);
        Answer answer;
        // The end of this request is learned through the event, not through a session. The
        // callback refers to answer and finished, both locals of this round, so the round must not
        // end before the wait does.
        LS::ThreadWaitEvent finished;
        LS::GetServerData(ToSpan(host), LS::FromNullTerminated(c.path),
                          [&](LS::Outcome<LS::Span<char const>> outcome) {
                              Into(answer)(std::move(outcome));
                              // Signalled last, because the waiting thread reads answer as soon as
                              // it wakes.
                              finished.Signal();
                          });
        finished.Wait();
        EXPECT_EQ(answer.calls, 1);
        ASSERT_EQ(answer.ok, c.ok);
        if (c.ok)
            EXPECT_EQ(answer.body, std::string("data for ") + c.path);
        else
            EXPECT_EQ(answer.error.code, 404);
        TestRequest const seen = server.Requests().back();
        EXPECT_EQ(seen.request_line, std::string("GET ") + c.path + " HTTP/1.1");
        EXPECT_FALSE(seen.HasHeader("Authorization"));
    }
}

} // namespace
