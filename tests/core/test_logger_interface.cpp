/*
 * Checks the list of active loggers, the layout of trace lines and the reporting of failed
 * assertions, using loggers that keep what they receive in memory. A test puts a WithLogger on its
 * stack, calls the LS functions and then compares the recorded entries. The list is shared by the
 * whole process, so a logger left in it would receive the messages of later tests, and the first
 * test requires it to be empty. AssertionFailed both logs its report and throws it, so those tests
 * catch the exception and compare the two texts.
 */
#include "core/ls_assert.h"
#include "core/ls_atomic_dynamic_array.h"
#include "core/ls_logger.h"
#include "core/ls_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
    std::string text;
    LS::LogCategory category;
    bool add_newline;
};

// Serialises itself, as every logger must.
struct RecordingLogger final : LS::Logger {
    LS::Mutex mutex;
    // Held in call order. The tests read it without the lock, which is allowed only once no other
    // thread can still be logging.
    std::vector<Entry> entries;
    void Log(LS::Span<char const> message, LS::LogCategory category, bool add_newline) override {
        LS::ScopedMutexLock lock(mutex);
        entries.push_back({std::string(message.data(), message.size()), category, add_newline});
    }
};

// Adds a recording logger for one test and removes it again.
struct WithLogger {
    LS::SharedPointer<LS::Logger> pointer =
        LS::SharedPointer<RecordingLogger>::Create(LS::DefaultAllocator());
    // Members are initialised in declaration order, so pointer has to stay declared above this
    // one. The cast holds because pointer was created as a RecordingLogger.
    RecordingLogger& logger = *static_cast<RecordingLogger*>(pointer.Get());
    WithLogger() { LS::AddLogger(pointer); }
    ~WithLogger() {
        // An entry counts how often its logger was added, so one removal may not be enough when a
        // test has added it again; the loop goes on until no entry holds the pointer.
        while (!g_removed_all())
            LS::RemoveLogger(pointer);
    }
    bool g_removed_all() {
        for (auto& e : LS::g_active_loggers.loggers)
            if (e.logger == pointer) return false;
        return true;
    }
};

TEST(Logger, NoLoggerDoesNothing) {
    ASSERT_EQ(LS::g_active_loggers.loggers.size(), 0u);
    // With nobody listening, logging and tracing must leave no temporary memory in use, hence the
    // comparison before and after.
    u64 const used = LS::TempAllocator().used;
    LS::Log("nobody hears this"_s, LS::LogCategory::Info);
    LS_TRACE();
    EXPECT_EQ(LS::TempAllocator().used, used);
}

TEST(Logger, AddedTwiceIsOneEntryAndNullIsRefused) {
    WithLogger w;
    // WithLogger has already added it once, so this raises the entry's count to 2 instead of
    // making a second entry, and a message still arrives once.
    LS::AddLogger(w.pointer);
    LS::AddLogger(LS::SharedPointer<LS::Logger>{});
    ASSERT_EQ(LS::g_active_loggers.loggers.size(), 1u);
    EXPECT_EQ(LS::g_active_loggers.loggers[0].count, 2u);
    LS::Log("once"_s, LS::LogCategory::Warning, false);
    ASSERT_EQ(w.logger.entries.size(), 1u);
    EXPECT_EQ(w.logger.entries[0].text, "once");
    EXPECT_EQ(w.logger.entries[0].category, LS::LogCategory::Warning);
    // The false passed to Log above is not the newline flag: the logger is still told to end the
    // line.
    EXPECT_TRUE(w.logger.entries[0].add_newline);
}

// The folder is dropped and the file name right-aligned to 35 characters; a longer name is printed
// whole. The line number takes at least three places, giving "(  7)" and "( -4)", and grows for
// 12345. The " | " appears only when there is a message.
TEST(Logger, TraceLine) {
    WithLogger w;
    struct Case {
        LS::SourceLocation location;
        LS::Span<char const> message;
        char const* expected;
    } const cases[] = {
        {{"/src/a/file.cpp", 7, "Run"}, {}, "Trace:                            file.cpp(  7), Run"},
        {{"/src/a/file.cpp", 7, "Run"}, "x"_s, "Trace:                            file.cpp(  7), Run | x"},
        {{"plain.cpp", 12345, "F"}, {}, "Trace:                           plain.cpp(12345), F"},
        {{"/a/a_source_file_name_longer_than_35_chars.cpp", -4, "G"},
         {},
         "Trace: a_source_file_name_longer_than_35_chars.cpp( -4), G"},
    };
    for (Case const& c : cases) {
        w.logger.entries.clear();
        w.logger.TraceLn(c.location, c.message);
        ASSERT_EQ(w.logger.entries.size(), 1u);
        EXPECT_EQ(w.logger.entries[0].text, c.expected);
        EXPECT_EQ(w.logger.entries[0].category, LS::LogCategory::Info);
    }
    w.logger.entries.clear();
    // The free function reaches the logger through the active list and must give the same layout:
    // y.cpp has 5 characters, so 30 spaces fill it up to 35.
    LS::TraceLn({"/x/y.cpp", 1, "H"});
    ASSERT_EQ(w.logger.entries.size(), 1u);
    EXPECT_EQ(w.logger.entries[0].text, "Trace: " + std::string(30, ' ') + "y.cpp(  1), H");
}

// A null message leaves out the comma and the quoted part, and the rest of the report stays the
// same.
TEST(Assertion, ReportIsLoggedThenThrown) {
    WithLogger w;
    struct Case {
        char const* message;
        char const* expected;
    } const cases[] = {
        {"Failed to create a thread", "[ASSERTION FAILED]: result == 0,  \"Failed to create a thread\"\n  in "
                                      "\"/src/ls_threading_pthread.cpp\", "
                                      "line 42\n  function \"Start\"\n"},
        {nullptr,
         "[ASSERTION FAILED]: result == 0\n  in \"/src/ls_threading_pthread.cpp\", line 42\n  function "
         "\"Start\"\n"},
    };
    for (Case const& c : cases) {
        w.logger.entries.clear();
        // Stays empty if nothing is thrown, which then fails the comparison below.
        std::string thrown;
        try {
            LS::AssertionFailed("result == 0", {"/src/ls_threading_pthread.cpp", 42, "Start"}, c.message);
        } catch (std::runtime_error const& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.expected);
        ASSERT_EQ(w.logger.entries.size(), 1u);
        EXPECT_EQ(w.logger.entries[0].text, c.expected);
        EXPECT_EQ(w.logger.entries[0].category, LS::LogCategory::Error);
        EXPECT_TRUE(w.logger.entries[0].add_newline);
        // The mutex was released when the exception left.
        ASSERT_TRUE(LS::g_mutex.TryLock());
        // TryLock has taken the mutex, so it must be given back before the next case reports.
        LS::g_mutex.Unlock();
    }

    // The macro reports the real source position and the condition's text.
    w.logger.entries.clear();
    // The macro stands two lines further down; the offset has to change if anything is put between
    // them.
    int const line = __LINE__ + 2;
    try {
        LS_ASSERT_MSG(line < 0, "never negative");
    } catch (std::runtime_error const& e) {
        std::string const expected = "[ASSERTION FAILED]: line < 0,  \"never negative\"\n  in "
                                     "\"tests/core/test_logger_interface.cpp\", line " +
                                     std::to_string(line) + "\n  function \"TestBody\"\n";
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_EQ(w.logger.entries.size(), 1u);
}

struct AssertingLogger final : LS::Logger {
    int calls = 0;
    void Log(LS::Span<char const>, LS::LogCategory, bool) override {
        // Counted before the call below, which leaves by throwing.
        ++calls;
        LS::AssertionFailed("inner", {"f.cpp", 1, "Log"}, "logger failed");
    }
};

// The outer report calls the logger, which fails an assertion of its own. That inner failure must
// throw its plain message without logging again, so the logger is called once and "logger failed"
// replaces the outer report.
TEST(Assertion, FailureWhileReportingDoesNotRecurse) {
    auto asserting = LS::SharedPointer<AssertingLogger>::Create(LS::DefaultAllocator());
    LS::AddLogger(asserting);
    std::string thrown;
    try {
        LS::AssertionFailed("outer", {"f.cpp", 2, "Run"}, nullptr);
    } catch (std::runtime_error const& e) {
        thrown = e.what();
    }
    // Taken out before the second half, where it would otherwise throw from the next report as
    // well. The local pointer keeps the object alive for the check of calls.
    LS::RemoveLogger(asserting);
    EXPECT_EQ(asserting->calls, 1);
    EXPECT_EQ(thrown, "logger failed");
    // The thread reports normally again afterwards.
    WithLogger w;
    EXPECT_THROW(LS::AssertionFailed("again", {"f.cpp", 3, "Run"}, nullptr), std::runtime_error);
    EXPECT_EQ(w.logger.entries.size(), 1u);
}

TEST(Logger, ManyThreadsLogAndShareAList) {
    WithLogger w;
    LS::AtomicDynamicArray<LS::DynamicArray<char>> shared;
    constexpr int k_threads = 4;
    constexpr int k_each = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_each; ++i) {
                LS::ScopedTempAllocatorUsage scope;
                LS::Log("line"_s, LS::LogCategory::Info);
                shared.Append(LS::DynamicArray<char>("text"_s, LS::DefaultAllocator()));
                // TGet hands out a copy that can be read while other threads append. It holds at
                // least the element this thread has just added.
                LS::DynamicArray<LS::DynamicArray<char>> copy = shared.TGet();
                EXPECT_GE(copy.size(), 1u);
            }
        });
    }
    // Adding a logger while the others log.
    auto second = LS::SharedPointer<RecordingLogger>::Create(LS::DefaultAllocator());
    LS::AddLogger(second);
    for (std::thread& t : threads)
        t.join();
    LS::RemoveLogger(second);
    EXPECT_EQ(w.logger.entries.size(), static_cast<usize>(k_threads * k_each));
    // Lines logged before the second logger was added are missing from it, so only an upper bound
    // of 4 * 300 = 1200 is certain.
    EXPECT_LE(second->entries.size(), static_cast<usize>(k_threads * k_each));
    EXPECT_EQ(shared.array.size(), static_cast<usize>(k_threads * k_each));
}

} // namespace
