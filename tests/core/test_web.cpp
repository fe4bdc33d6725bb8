// POST and GET requests against a local HTTPS server whose certificate comes from a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/ls_errors_mac.h"
#include "core/ls_threading.h"
#include "core/ls_web.h"
#include "fixtures/https_test_server.h"
#include "platform/url_error_table.h"
#include "platform/url_session.h"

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

std::string Rendered(LS::Error const& error) {
    LS::ScopedTempAllocatorUsage scope;
    LS::DynamicArray<char> const text = LS::TFormat("{}"_s, error);
    return std::string(text.data(), text.size());
}

std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The final event of a one-file batch.
struct Fetched {
    LS::DownloadFilesEvent::Type type = LS::DownloadFilesEvent::Progress;
    LS::Error error{};
};

Fetched Download(std::string const& url, std::string const& destination) {
    Fetched fetched;
    LS::DownloadRequest request{ToSpan(url), LS::AbsolutePath::FromKnownAbsolute(ToSpan(destination))};
    LS::FileDownloader* downloader =
        LS::CreateFileDownloader({&request, 1}, [&fetched](LS::DownloadFilesEvent event) {
            if (event.type == LS::DownloadFilesEvent::Progress) return;
            fetched.type = event.type;
            fetched.error = event.error;
        });
    downloader->done.Wait();
    LS::DestroyFileDownloader(downloader);
    return fetched;
}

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

// The ticket, the device and the credentials go to the answer's own server and nowhere else: a
// redirect that leaves its scheme, host or port ends the request with the redirect's status.
TEST_F(WebTest, TheAnswerFollowsRedirectsOnlyWithinItsServer) {
    HttpsTestServer other{ca, [](TestRequest const&) {
                              TestResponse response;
                              response.body = "landed elsewhere";
                              return response;
                          }};
    struct Case {
        char const* name;
        int status;
        std::string location;
        bool followed;
    };
    Case const cases[] = {
        {"same server", 307, server.Url("/there"), true},
        {"relative", 308, "/there", true},
        {"same server, by 302", 302, server.Url("/there"), true},
        {"another port", 307, other.Url("/there"), false},
        {"another host name", 307, server.UrlAt("localhost", "/there"), false},
        {"another host and port", 302, other.UrlAt("localhost", "/there"), false},
    };
    LS::BasicAuth auth{"ann"_s, "pw"_s};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHandler([&c](TestRequest const& r) {
            TestResponse response;
            if (r.target == "/there") {
                response.body = "here";
                return response;
            }
            response.status = c.status;
            response.redirect_to = c.location;
            return response;
        });
        size_t const before = server.Requests().size();
        Answer answer = Post(server.Url("/start"), "{\"ticket\":\"T\"}"_s, auth);
        std::vector<TestRequest> const seen = server.Requests();
        if (c.followed) {
            ASSERT_TRUE(answer.ok) << answer.error.code;
            EXPECT_EQ(answer.body, "here");
            ASSERT_EQ(seen.size(), before + 2);
            EXPECT_EQ(seen.back().Header("Authorization"), "Basic YW5uOnB3");
        } else {
            ASSERT_FALSE(answer.ok);
            EXPECT_EQ(answer.error.type, &LS::HttpCodeType());
            EXPECT_EQ(answer.error.code, c.status);
            EXPECT_EQ(seen.size(), before + 1);
        }
        for (size_t i = before; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].Header("Authorization"), "Basic YW5uOnB3");
        EXPECT_TRUE(other.Requests().empty());
    }
}

// What the answer request keeps is bounded by us: a success up to the limit, of any other status
// only a prefix, known from the status before the body is kept.
TEST_F(WebTest, TheAnswerIsBoundedBeforeItIsKept) {
    std::string const limit(Platform::k_data_task_body_limit, 'a');
    struct Case {
        char const* name;
        TestResponse response;
        bool ok;
        LS::ErrorCodeType const* type;
        i64 code;
    };
    auto response = [](int status, std::string body, bool chunked = false, size_t stall_after = SIZE_MAX) {
        TestResponse r;
        r.status = status;
        r.body = std::move(body);
        r.chunked = chunked;
        r.stall_after = stall_after;
        return r;
    };
    Case const cases[] = {
        {"exactly the limit", response(200, limit), true, nullptr, 0},
        {"one byte more", response(200, limit + "b"), false, &LS::url_code_type,
         Platform::k_url_error_data_length_exceeds_maximum},
        {"one byte more, length unknown", response(200, limit + "b", true), false, &LS::url_code_type,
         Platform::k_url_error_data_length_exceeds_maximum},
        // Would otherwise end only at the idle time-out.
        {"never ends", response(200, limit + limit, true, limit.size() + 4096), false, &LS::url_code_type,
         Platform::k_url_error_data_length_exceeds_maximum},
        // Refused from its announced length at the first byte, not waited for.
        {"announced longer, then stalls", response(200, limit + "b", false, 1), false, &LS::url_code_type,
         Platform::k_url_error_data_length_exceeds_maximum},
        {"error with a long body", response(500, limit + "b"), false, &LS::HttpCodeType(), 500},
        {"error whose body never ends", response(401, limit, true, 1 << 20), false, &LS::HttpCodeType(), 401},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHandler([&c](TestRequest const&) { return c.response; });
        Answer answer = Post(server.Url("/big"), "{}"_s);
        ASSERT_EQ(answer.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(answer.body.size(), c.response.body.size());
            continue;
        }
        EXPECT_EQ(answer.error.type, c.type);
        EXPECT_EQ(answer.error.code, c.code);
    }
}

// A server that drips its answer keeps no one waiting past the answer's time limit; a download
// that drips as slowly is not cut short (it has the idle rule and the user's Cancel).
TEST_F(WebTest, OnlyTheAnswerHasATimeLimit) {
    ScopedTestTrust limited{ca, folder, 4000, 1500};
    server.SetHandler([](TestRequest const&) {
        TestResponse response;
        response.body = std::string(30, 'd');
        response.chunked = true;
        response.trickle_bytes = 1;
        response.trickle_delay_ms = 100;
        return response;
    });
    Answer answer = Post(server.Url("/drip"), "{}"_s);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error.type, &LS::url_code_type);
    EXPECT_EQ(answer.error.code, Platform::k_url_error_timed_out);
    EXPECT_EQ(Rendered(answer.error).rfind("The request timed out.", 0), 0u) << Rendered(answer.error);

    Fetched const fetched = Download(server.Url("/drip"), folder + "/drip");
    EXPECT_EQ(fetched.type, LS::DownloadFilesEvent::Completed) << Rendered(fetched.error);
    EXPECT_EQ(ReadText(folder + "/drip"), std::string(30, 'd'));
}

// The transport's checks, each for the answer request and for a download: TLS peer and host name,
// validity, the only trusted CA, https after a redirect; downloads may follow https elsewhere.
TEST_F(WebTest, TlsAndRedirectsAreCheckedForTheAnswerAndForDownloads) {
    auto content = [](TestRequest const&) {
        TestResponse response;
        response.body = "content";
        return response;
    };
    ServerCertificate other_name;
    other_name.subject_alt_names = "DNS:other.example";
    ServerCertificate expired;
    expired.valid_from_s = -3 * 24 * 3600;
    expired.valid_until_s = -24 * 3600;
    HttpsTestServer wrong_name{ca.IssueServerCertificate(other_name), content};
    HttpsTestServer outdated{ca.IssueServerCertificate(expired), content};
    std::string other_folder = MakeTestFolder("web-other");
    TestCertificateAuthority other_ca{other_folder, "other"};
    std::filesystem::remove_all(other_folder); // nothing may trust it
    HttpsTestServer untrusted{other_ca, content};
    HttpsTestServer elsewhere{ca, content};
    server.SetHandler([&](TestRequest const& r) {
        TestResponse response;
        response.status = 307;
        if (r.target == "/to-http")
            response.redirect_to = "http://127.0.0.1:" + std::to_string(server.Port()) + "/plain";
        else
            response.redirect_to = elsewhere.Url("/file");
        return response;
    });
    std::string const untrusted_text = "The certificate for this server is not trusted.";
    struct Case {
        char const* name;
        std::string url;
        i64 answer_code; // a URL-domain code, or the HTTP status
        char const* answer_text;
        bool download_arrives;
        i64 download_code;
    };
    Case const cases[] = {
        {"certificate for another host name", wrong_name.Url("/"),
         Platform::k_url_error_server_certificate_untrusted, untrusted_text.c_str(), false,
         Platform::k_url_error_server_certificate_untrusted},
        {"expired certificate", outdated.Url("/"), Platform::k_url_error_server_certificate_untrusted,
         untrusted_text.c_str(), false, Platform::k_url_error_server_certificate_untrusted},
        {"certificate of another CA", untrusted.Url("/"), Platform::k_url_error_server_certificate_untrusted,
         untrusted_text.c_str(), false, Platform::k_url_error_server_certificate_untrusted},
        {"redirect to http", server.Url("/to-http"), Platform::k_url_error_unsupported_url,
         "The URL is not supported.", false, Platform::k_url_error_unsupported_url},
        {"redirect to another port", server.Url("/away"), 307, "HTTP status 307.", true, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = Post(c.url, "{}"_s);
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.type, c.answer_code > 0 ? &LS::HttpCodeType() : &LS::url_code_type);
        EXPECT_EQ(answer.error.code, c.answer_code);
        EXPECT_EQ(Rendered(answer.error).rfind(c.answer_text, 0), 0u) << Rendered(answer.error);

        std::string const destination = folder + "/download";
        std::filesystem::remove(destination);
        Fetched const fetched = Download(c.url, destination);
        if (c.download_arrives) {
            EXPECT_EQ(fetched.type, LS::DownloadFilesEvent::Completed) << Rendered(fetched.error);
            EXPECT_EQ(ReadText(destination), "content");
            continue;
        }
        ASSERT_EQ(fetched.type, LS::DownloadFilesEvent::Error);
        EXPECT_EQ(fetched.error.type, &LS::url_code_type);
        EXPECT_EQ(fetched.error.code, c.download_code);
        EXPECT_EQ(Rendered(fetched.error).rfind(c.answer_text, 0), 0u) << Rendered(fetched.error);
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
    for (HttpsTestServer const* refused : {&wrong_name, &outdated, &untrusted})
        EXPECT_TRUE(refused->Requests().empty());
    EXPECT_EQ(elsewhere.Requests().size(), 1u); // the download's, never the answer's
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
