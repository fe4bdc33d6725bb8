// The URL session stand-in under the downloader and the web requests: its contract with its
// delegate, against a local HTTPS server, and the table of its error codes and texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/eventually.h"
#include "fixtures/https_test_server.h"
#include "fixtures/trusted_server_test.h"
#include "platform/platform_error.h"
#include "platform/url_error_table.h"
#include "platform/url_session.h"

using namespace TestHttps;

namespace {

std::string Description(char const* domain, i64 code) {
    char text[512];
    usize n = Platform::LocalizedDescription(domain, code, text, sizeof text);
    return {text, n};
}

class UrlSessionTest : public TrustedServerTest {
protected:
    UrlSessionTest() : TrustedServerTest("url-session") {}
};

// The session contract the downloader stands on: invalidating cancels every unfinished task,
// running or never resumed, and the delegate's last call tells it the session has let go.
TEST_F(UrlSessionTest, InvalidateAndCancelCompletesEveryUnfinishedTask) {
    struct Recorder final : Platform::UrlSessionDelegate {
        std::mutex mutex;
        std::vector<std::pair<Platform::UrlTask*, i64>> completions;
        std::atomic<i64> written{0};
        std::atomic<bool> invalid{false};
        bool invalid_before_completion = false;
        void DidWriteData(Platform::UrlSession*, Platform::UrlTask*, i64 n, i64, i64) override {
            written += n;
        }
        void DidFinishDownloading(Platform::UrlSession*, Platform::UrlTask*, char const*) override {}
        void DidComplete(Platform::UrlSession*, Platform::UrlTask* task,
                         Platform::NSError const* error) override {
            std::lock_guard<std::mutex> lock(mutex);
            if (invalid) invalid_before_completion = true;
            completions.push_back({task, error ? error->code : 0});
        }
        void DidBecomeInvalid(Platform::UrlSession*) override { invalid = true; }
    } recorder;
    server.SetHandler([](TestRequest const&) {
        TestResponse response;
        response.body = std::string(1 << 20, 'h');
        response.stall_after = 1000;
        return response;
    });
    Platform::UrlSession* session = Platform::CreateUrlSession({}, &recorder);
    ASSERT_NE(session, nullptr);
    std::string const url = server.Url("/stall");
    Platform::UrlTask* running = Platform::CreateDownloadTask(session, {url.data(), url.size()});
    Platform::UrlTask* suspended = Platform::CreateDownloadTask(session, {url.data(), url.size()});
    Platform::ResumeTask(running);
    ASSERT_TRUE(Eventually([&] { return recorder.written.load() == 1000; }));
    Platform::InvalidateAndCancel(session);
    ASSERT_TRUE(Eventually([&] { return recorder.invalid.load(); }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_FALSE(recorder.invalid_before_completion);
    ASSERT_EQ(recorder.completions.size(), 2u);
    for (auto const& [task, code] : recorder.completions) {
        EXPECT_TRUE(task == running || task == suspended);
        EXPECT_EQ(code, Platform::k_url_error_cancelled);
    }
    EXPECT_NE(recorder.completions[0].first, recorder.completions[1].first);
}

TEST(UrlErrorTable, TransferCodesMapToUrlCodes) {
    struct Case {
        int curl_code;
        i64 url_code;
    } const cases[] = {
        {6, -1003},  // host not resolved
        {7, -1004},  // connection refused
        {28, -1001}, // timed out
        {42, -999},  // aborted by the caller
        {60, -1202}, // peer certificate not trusted
        {3, -1000},  // malformed URL
        {1, -1002},  // unsupported protocol
        {56, -1005}, // receive failure
        {47, -1007}, // too many redirects
        {8, -1011},  // weird server reply
        {23, -3003}, // write callback failed
        {12345, -1}, // unknown
    };
    for (auto const& c : cases)
        EXPECT_EQ(Platform::UrlErrorCodeFromCurl(c.curl_code), c.url_code) << c.curl_code;
    EXPECT_EQ(Platform::UrlErrorCodeFromCurl(Platform::k_no_curl_code), -1);
    // Every URL code of the table has a description, and the first row gives it.
    auto const table = Platform::UrlErrors();
    for (usize i = 0; i < table.count; ++i) {
        char const* text = Platform::UrlErrorDescription(table.entries[i].url_code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);
    }
    EXPECT_EQ(Platform::UrlErrorDescription(-424242), nullptr);
    EXPECT_NE(Description(Platform::k_url_domain, -424242).find("-424242"), std::string::npos);
}

} // namespace
