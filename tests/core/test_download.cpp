// The batch downloader against a local HTTPS server whose certificate comes from a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ls_errors_mac.h"
#include "core/ls_web.h"
#include "fixtures/eventually.h"
#include "fixtures/https_test_server.h"
#include "fixtures/trusted_server_test.h"
#include "platform/url_error_table.h"

using namespace TestHttps;

namespace {

// A file that can't be opened gives an empty string, the same as an empty file, so tests that need
// to know a file is absent use Exists instead.
std::string ReadFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opens the file for reading, so one that exists but can't be read also counts as absent.
bool Exists(std::string const& path) {
    return std::ifstream(path).good();
}

// Byte i is seed + (i * 31) % 251, so with 'a' (97) the first values are 97, 128 and 159. The
// pattern repeats every 251 bytes, and 251 is a prime that doesn't divide the KiB-sized pieces
// used here, so a lost, doubled or swapped piece changes the content as well as its length.
std::string Pattern(size_t size, char seed) {
    std::string text(size, 0);
    for (size_t i = 0; i < size; ++i)
        text[i] = char(seed + (i * 31) % 251);
    return text;
}

// What the callback saw, from the session thread.
struct Events {
    // Guards finals only; the other members are atomics, so the test thread can read them while
    // callbacks run.
    std::mutex mutex;
    std::vector<LS::DownloadFilesEvent> finals;
    std::atomic<int> progress{0};
    // Set by the test once DestroyFileDownloader has returned; an event that comes later is
    // counted in after_destroy.
    std::atomic<bool> destroyed{false};
    std::atomic<int> after_destroy{0};
    // Starts with all bits set, so a check for 0 can pass only if the callback really loaded a
    // mask of 0.
    std::atomic<u64> mask_at_final{~u64(0)};
    // Set after CreateFileDownloader returns, while events may already arrive.
    std::atomic<LS::FileDownloader*> downloader{nullptr};

    // The returned callable holds a pointer to this object, so the Events must outlive the
    // downloader that was given it.
    LS::Function<void(LS::DownloadFilesEvent)> Callback() {
        return [this](LS::DownloadFilesEvent event) {
            if (destroyed) ++after_destroy;
            if (event.type == LS::DownloadFilesEvent::Progress) {
                ++progress;
                return;
            }
            // While the test has not stored the pointer yet, the sample is skipped and
            // mask_at_final keeps its value. A test that checks the mask has to hold back the
            // final event until the pointer is set.
            if (LS::FileDownloader* d = downloader.load()) mask_at_final = d->pending_mask.load();
            std::lock_guard<std::mutex> lock(mutex);
            finals.push_back(event);
        };
    }
    // Returns a copy made under the lock, so the caller can inspect it while the session thread
    // may still append.
    std::vector<LS::DownloadFilesEvent> Finals() {
        std::lock_guard<std::mutex> lock(mutex);
        return finals;
    }
};

// GoogleTest builds a new fixture for each test, so the event counters start from their initial
// values every time.
class DownloadTest : public TrustedServerTest {
protected:
    DownloadTest() : TrustedServerTest("download") {}
    Events events;

    // The request vector dies when this returns, and strings passed in a braced list die at the
    // end of the caller's statement. This works only as long as CreateFileDownloader keeps no
    // pointers into them. The caller must end the result with DestroyFileDownloader.
    LS::FileDownloader* Start(std::vector<std::pair<std::string, std::string>> const& url_and_destination) {
        std::vector<LS::DownloadRequest> requests;
        for (auto const& [url, destination] : url_and_destination)
            requests.push_back(
                {{url.data(), url.size()},
                 LS::AbsolutePath::FromKnownAbsolute({destination.data(), destination.size()})});
        // The callback may read the counters from the first event on, as the installer does.
        LS::FileDownloader* downloader =
            LS::CreateFileDownloader({requests.data(), requests.size()}, events.Callback());
        return downloader;
    }
};

TEST_F(DownloadTest, OneFileArrivesWithProgressAndOneCompletedEvent) {
    std::string const content = Pattern(700 * 1024, 'a');
    server.SetHandler([&](TestRequest const&) {
        TestResponse response;
        response.body = content;
        response.trickle_bytes = 64 * 1024;
        return response;
    });
    std::string const destination = folder + "/one.zip";
    LS::FileDownloader* downloader = Start({{server.Url("/files/one.zip?token=1"), destination}});
    events.downloader = downloader;
    // The counters are read between this wait and the destroy call, after which the downloader
    // must not be touched. The finals are read after the destroy, so a second final event sent
    // late would be counted too.
    downloader->done.Wait();
    EXPECT_EQ(downloader->pending_mask.load(), 0u);
    EXPECT_EQ(downloader->bytes_downloaded.load(), content.size());
    EXPECT_EQ(downloader->bytes_total.load(), content.size());
    LS::DestroyFileDownloader(downloader);

    auto const finals = events.Finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].type, LS::DownloadFilesEvent::Completed);
    EXPECT_EQ(finals[0].error.code, 0);
    EXPECT_EQ(finals[0].error.type, nullptr);
    EXPECT_GE(events.progress.load(), 1);
    EXPECT_EQ(ReadFile(destination), content);
    EXPECT_EQ(server.Requests().at(0).request_line, "GET /files/one.zip?token=1 HTTP/1.1");
}

TEST_F(DownloadTest, FirstFailureIsTheOnlyFinalEventAndLaterFilesStillArrive) {
    std::string const content = Pattern(256 * 1024, 'b');
    server.SetHandler([&](TestRequest const& r) {
        TestResponse response;
        // The order matters: the 404 has to come after the test has stored the downloader, or
        // mask_at_final would stay at all ones, and before /slow is complete, or no transfer would
        // be left to outlive the failure.
        if (r.target == "/missing") {
            // Answer once the test holds the downloader, so the callback can read its mask.
            Eventually([&] { return events.downloader.load() != nullptr; });
            response.status = 404;
            response.body = "not here";
            return response;
        }
        response.body = content;
        response.trickle_bytes = 32 * 1024;
        response.trickle_delay_ms = 40; // arrives well after the 404
        return response;
    });
    std::string const missing = folder + "/missing.bin";
    std::string const slow = folder + "/slow.bin";
    LS::FileDownloader* downloader = Start({{server.Url("/slow"), slow}, {server.Url("/missing"), missing}});
    events.downloader = downloader;
    // Returns at the first failure, not when every file has ended: pending_mask is already 0
    // although /slow can still be arriving.
    downloader->done.Wait();
    auto finals = events.Finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].type, LS::DownloadFilesEvent::Error);
    EXPECT_EQ(finals[0].error.type, &LS::HttpCodeType());
    EXPECT_EQ(finals[0].error.code, 404);
    // The mask was already cleared when the callback ran, so a callback that reads it sees the
    // batch as over.
    EXPECT_EQ(events.mask_at_final.load(), 0u);
    EXPECT_EQ(downloader->pending_mask.load(), 0u);

    // Nothing signals the end of the remaining file once done is set, so its content is polled.
    // This has to come before the destroy call, which cancels running transfers.
    EXPECT_TRUE(Eventually([&] { return ReadFile(slow) == content; }));
    EXPECT_FALSE(Exists(missing));
    LS::DestroyFileDownloader(downloader);
    // Counted again because the late success of /slow must not add a Completed event.
    EXPECT_EQ(events.Finals().size(), 1u);
}

TEST_F(DownloadTest, UnknownLengthCountsNothingTowardsTheTotal) {
    std::string const chunked = Pattern(300 * 1024, 'c');
    std::string const sized = Pattern(100 * 1024, 'd');
    server.SetHandler([&](TestRequest const& r) {
        TestResponse response;
        // A chunked response carries no Content-Length, so the client can't learn its size in
        // advance.
        response.chunked = r.target == "/chunked";
        response.body = response.chunked ? chunked : sized;
        response.trickle_bytes = 50 * 1024;
        return response;
    });
    std::string const a = folder + "/a", b = folder + "/b";
    LS::FileDownloader* downloader = Start({{server.Url("/chunked"), a}, {server.Url("/sized"), b}});
    downloader->done.Wait();
    // Downloaded can exceed the total: 307200 + 102400 = 409600 bytes arrived, against a total of
    // 102400. Code that turns the two into a percentage has to allow for more than 100.
    EXPECT_EQ(downloader->bytes_downloaded.load(), chunked.size() + sized.size());
    EXPECT_EQ(downloader->bytes_total.load(), sized.size());
    LS::DestroyFileDownloader(downloader);
    ASSERT_EQ(events.Finals().size(), 1u);
    EXPECT_EQ(events.Finals()[0].type, LS::DownloadFilesEvent::Completed);
    EXPECT_EQ(ReadFile(a), chunked);
    EXPECT_EQ(ReadFile(b), sized);
}

TEST_F(DownloadTest, AnExistingDestinationIsReplaced) {
    std::string const destination = folder + "/existing.bin";
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the download starts. Being longer than "new", it would leave a tail if the file were
    // overwritten without being cut.
    std::ofstream(destination) << "old content that is longer than the new one";
    server.SetHandler([](TestRequest const&) {
        TestResponse response;
        response.body = "new";
        return response;
    });
    LS::FileDownloader* downloader = Start({{server.Url("/x"), destination}});
    downloader->done.Wait();
    LS::DestroyFileDownloader(downloader);
    ASSERT_EQ(events.Finals().size(), 1u);
    EXPECT_EQ(events.Finals()[0].type, LS::DownloadFilesEvent::Completed);
    EXPECT_EQ(ReadFile(destination), "new");
}

// The server answers normally here, so the error comes from putting the file in place: the parent
// folders don't exist and the downloader doesn't create them.
TEST_F(DownloadTest, AFileThatCannotBeMovedFailsTheBatch) {
    server.SetHandler([](TestRequest const&) {
        TestResponse response;
        response.body = "content";
        return response;
    });
    std::string const destination = folder + "/no/such/folder/file.bin";
    LS::FileDownloader* downloader = Start({{server.Url("/x"), destination}});
    downloader->done.Wait();
    LS::DestroyFileDownloader(downloader);
    auto const finals = events.Finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].type, LS::DownloadFilesEvent::Error);
    EXPECT_TRUE(finals[0].error == LS::DoesNotExist) << finals[0].error.code;
}

// A body cut short must end as an error and leave no file, whether the client could tell from the
// announced length or only from the missing last chunk.
TEST_F(DownloadTest, TransportFailuresEndTheBatchWithTheirUrlError) {
    struct Case {
        char const* name;
        TestResponse response;
        i64 code;
    };
    TestResponse dropped;
    dropped.body = Pattern(200 * 1024, 'e');
    dropped.drop_after = 70 * 1024;
    // Copied before chunked is set, so the two cases differ in nothing but the transfer encoding.
    TestResponse dropped_chunked = dropped;
    dropped_chunked.chunked = true;
    TestResponse stalled;
    stalled.body = Pattern(200 * 1024, 'f');
    stalled.stall_after = 10 * 1024;
    Case const cases[] = {
        {"dropped", dropped, Platform::k_url_error_network_connection_lost},
        {"dropped chunked", dropped_chunked, Platform::k_url_error_network_connection_lost},
        {"stalled", stalled, Platform::k_url_error_timed_out},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own Events, since the check for exactly one final event would fail on
        // events left from the case before.
        Events seen;
        server.SetHandler([&](TestRequest const&) { return c.response; });
        std::string const destination = folder + "/" + c.name;
        std::string const url = server.Url("/f");
        LS::DownloadRequest request{
            {url.data(), url.size()},
            LS::AbsolutePath::FromKnownAbsolute({destination.data(), destination.size()})};
        LS::FileDownloader* downloader = LS::CreateFileDownloader({&request, 1}, seen.Callback());
        downloader->done.Wait();
        LS::DestroyFileDownloader(downloader);
        auto const finals = seen.Finals();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0].type, LS::DownloadFilesEvent::Error);
        EXPECT_EQ(finals[0].error.type, &LS::url_code_type);
        EXPECT_EQ(finals[0].error.code, c.code);
        EXPECT_NE(std::string(finals[0].error.extra_debug_info).find("ls_web_mac"), std::string::npos);
        EXPECT_FALSE(Exists(destination));
    }
}

TEST_F(DownloadTest, DestroyWhileRunningCancelsWithoutAnyLaterEvent) {
    server.SetHandler([](TestRequest const&) {
        TestResponse response;
        response.body = Pattern(1 << 20, 'g');
        response.stall_after = 64 * 1024;
        return response;
    });
    std::string const a = folder + "/a", b = folder + "/b";
    LS::FileDownloader* downloader = Start({{server.Url("/a"), a}, {server.Url("/b"), b}});
    // Each body stalls after 64 KiB of its 1 MiB, so 131072 bytes are reached only when both
    // transfers are under way, and neither can finish before the destroy call.
    ASSERT_TRUE(Eventually([&] { return downloader->bytes_downloaded.load() >= 2 * 64 * 1024; }));
    LS::DestroyFileDownloader(downloader);
    events.destroyed = true;
    // The absence of an event can't be waited for, so this gives a late callback 200 ms to show up
    // in after_destroy.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.after_destroy.load(), 0);
    EXPECT_TRUE(events.Finals().empty()); // the cancel is not reported as a failure
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
}

// A refused batch is reported like a failed one: the pointer is not null, done is set and one
// Error event arrives. Callers therefore need no separate path, and must still destroy the
// downloader.
TEST_F(DownloadTest, BatchesOfNoneOrMoreThan64AreRefused) {
    std::string const destination = folder + "/never";
    std::string const url = server.Url("/x");
    for (size_t count : {size_t(0), size_t(65)}) {
        SCOPED_TRACE(count);
        Events seen;
        std::vector<LS::DownloadRequest> requests(
            count, {{url.data(), url.size()},
                    LS::AbsolutePath::FromKnownAbsolute({destination.data(), destination.size()})});
        LS::FileDownloader* downloader =
            LS::CreateFileDownloader({requests.data(), requests.size()}, seen.Callback());
        ASSERT_NE(downloader, nullptr);
        downloader->done.Wait();
        EXPECT_EQ(downloader->pending_mask.load(), 0u);
        LS::DestroyFileDownloader(downloader);
        auto const finals = seen.Finals();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0].type, LS::DownloadFilesEvent::Error);
        EXPECT_TRUE(finals[0].error == LS::InvalidArguments);
    }
    // The refusal happens before any request goes out, even for the 65 valid URLs.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(DownloadRate, SamplerGivesMebibytesPerSecondOverTheWindow) {
    struct Case {
        u64 bytes_before;
        u64 bytes_now;
        double rate;
    };
    Case const cases[] = {
        {0, 7u << 20, 10.0},                                    // 7 MiB in one 700 ms window
        {7u << 20, 7u << 20, 0.0},                              // nothing new
        {1u << 20, (1u << 20) + 734003, 1048575.0 / 1048576.0}, // 1048575.7 B/s, truncated to whole bytes
    };
    // The sampler needs only last_sample and bytes_downloaded, so a plain FileDownloader that
    // never started a transfer is enough.
    for (Case const& c : cases) {
        LS::FileDownloader downloader;
        downloader.last_sample = c.bytes_before;
        downloader.bytes_downloaded = c.bytes_now;
        LS::SampleDownloadRate(downloader);
        // The comparison is tight enough to see the truncation: 734003 / 0.7 is about 1048575.71,
        // and without dropping the fraction the rate would be about 0.99999973 instead of
        // 0.99999905.
        EXPECT_DOUBLE_EQ(downloader.rate_mb_per_second.load(), c.rate) << c.bytes_now;
        // The sample moves up to the current count, so the next window measures only the bytes
        // that arrive after this one.
        EXPECT_EQ(downloader.last_sample, c.bytes_now);
    }
}

} // namespace
