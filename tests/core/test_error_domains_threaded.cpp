/*
 * Converts platform errors, each a domain name and a number, into library errors and checks the
 * type, code, text and debug note that come out. Known domains are driven by a table, where some
 * codes turn into shared library codes and the rest keep their number under a type for their
 * domain. Unknown domains get one type object per name, compared by address, and the last test has
 * eight threads ask for the same new name together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ls_errors_mac.h"
#include "core/ls_format.h"
#include "platform/platform_error.h"

using namespace LS;

namespace {

std::string Str(DynamicArray<char> const& s) {
    return {s.data(), s.size()};
}

std::string FullText(Error const& e) {
    DynamicArray<char> out(DefaultAllocator());
    e.type->AppendStringifiedCode(e.code, out);
    return Str(out);
}

// The returned count leaves out the terminator, so it serves as the string's length; a text longer
// than 511 characters would come back cut.
std::string Description(char const* domain, i64 code) {
    char text[512];
    usize n = Platform::LocalizedDescription(domain, code, text, sizeof text);
    return {text, n};
}

TEST(ErrorDomains, MappingTable) {
    char const* const extra = ". File: caller. Line: 1.";
    // A type_id of "LS" marks codes that are translated, such as Cocoa 260 to DoesNotExist. In the
    // other rows the number passes through: Cocoa 513 gives "CC" with 513. The domain decides, as
    // 4 is DoesNotExist for Cocoa but stays 4 for Mach.
    struct Case {
        char const* domain;
        i64 code;
        char const* type_id;
        i64 result_code;
        bool keeps_extra;
    } const cases[] = {
        {Platform::k_cocoa_domain, 260, "LS", DoesNotExist, true},
        {Platform::k_cocoa_domain, 4, "LS", DoesNotExist, true},
        {Platform::k_cocoa_domain, -1013, "LS", AccessDenied, true},
        {Platform::k_cocoa_domain, 513, "CC", 513, true},
        {Platform::k_posix_domain, ENOENT, "LS", DoesNotExist, false},
        {Platform::k_posix_domain, EACCES, "LS", AccessDenied, false},
        {Platform::k_posix_domain, ENFILE, "LS", TooManyFilesOpen, false},
        {Platform::k_posix_domain, ENOSPC, "PX", ENOSPC, false},
        {Platform::k_osstatus_domain, -60006, "OS", -60006, true},
        {Platform::k_mach_domain, 4, "MC", 4, true},
        {Platform::k_url_domain, -1013, "LS", AccessDenied, true},
        {Platform::k_url_domain, -1009, "UR", -1009, true},
    };
    for (auto const& c : cases) {
        Platform::NSError const platform_error{c.domain, c.code};
        Error const e = ErrorFromNSError(platform_error, extra);
        EXPECT_STREQ(e.type->CodeTypeId(), c.type_id) << c.domain << " " << c.code;
        EXPECT_EQ(e.code, c.result_code) << c.domain << " " << c.code;
        if (c.keeps_extra) {
            EXPECT_STREQ(e.extra_debug_info, extra);
        } else {
            // POSIX errors say where they were converted, whatever the caller passed.
            std::string const debug = e.extra_debug_info;
            EXPECT_NE(debug.find("ls_errors_mac"), std::string::npos) << debug;
            EXPECT_NE(debug.find("Line: "), std::string::npos) << debug;
        }
    }
}

TEST(ErrorDomains, TextsComeFromTheirOwnDomain) {
    // The Mach domain's text for 4 is not the Cocoa domain's text for 4.
    Error const mach = ErrorFromNSError(Platform::NSError{Platform::k_mach_domain, 4}, "");
    EXPECT_EQ(FullText(mach), Description(Platform::k_mach_domain, 4));
    EXPECT_NE(FullText(mach), Description(Platform::k_cocoa_domain, 4));

    Error const offline = ErrorFromNSError(Platform::NSError{Platform::k_url_domain, -1009}, "");
    EXPECT_EQ(FullText(offline), "The Internet connection appears to be offline.");
    EXPECT_EQ(FullText(ErrorFromNSError(Platform::NSError{Platform::k_posix_domain, ENOSPC}, "")),
              std::strerror(ENOSPC));

    DynamicArray<char> rendered =
        Format("{}"_s, ErrorFromNSError(Platform::NSError{Platform::k_cocoa_domain, 260}, ""));
    // With position 0 rfind can match only at the very start, so this is a prefix test and
    // whatever follows the code is left open.
    EXPECT_EQ(Str(rendered).rfind("The file or folder does not exist.\nError code: LS-11.", 0), 0u)
        << Str(rendered);

    // Small buffers are cut, never overrun.
    char tiny[8];
    // One of the 8 bytes goes to the terminator, which leaves 7 characters. The result is the
    // length written, not that of the full text.
    EXPECT_EQ(Platform::LocalizedDescription(Platform::k_url_domain, -1001, tiny, sizeof tiny), 7u);
    EXPECT_STREQ(tiny, "The req");
}

TEST(ErrorDomains, UnknownDomainsShareOneTypePerName) {
    Error const a = ErrorFromNSError(Platform::NSError{"SampleDomain", 7}, "");
    Error const b = ErrorFromNSError(Platform::NSError{"SampleDomain", -2}, "");
    Error const other = ErrorFromNSError(Platform::NSError{"sampledomain", 7}, "");
    EXPECT_EQ(a.type, b.type);
    EXPECT_NE(a.type, other.type); // names are compared byte for byte
    EXPECT_STREQ(a.type->CodeTypeId(), "SampleDomain");
    EXPECT_EQ(FullText(b), "Mac error: -2");
    DynamicArray<char> code_line = Format("{c}"_s, a);
    // The c option leaves the description out, so the text starts at the full stop that would have
    // ended it.
    EXPECT_EQ(Str(code_line), ".\nError code: SampleDomain-7.");

    Error const nil = ErrorFromNSError(nullptr, "");
    EXPECT_STREQ(nil.type->CodeTypeId(), "");
    EXPECT_EQ(nil.code, 0);

    // Threads meeting new domains at once still get one type per name.
    std::vector<ErrorCodeType const*> seen(8);
    std::vector<std::thread> threads;
    for (usize i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            // Only the code changes between rounds, so the type must not. Each thread writes its
            // own slot of a vector sized beforehand, so the slots need no lock.
            for (int round = 0; round < 50; ++round)
                seen[i] = ErrorFromNSError(Platform::NSError{"RacingDomain", round}, "").type;
        });
    // Joining comes before the reads below and makes the threads' writes visible to them.
    for (auto& t : threads)
        t.join();
    for (auto const* type : seen)
        EXPECT_EQ(type, seen[0]);
}

} // namespace
