/*
 * Checks the texts, numbering and identity of the error type behind NimbraErrorCode. Texts asks
 * the type directly for the wording of a code, while Render goes through an error's own type
 * pointer and gives the complete message for a set of flags. A table in code order pins the long
 * and short wording, and the later tests cover the rendered layout and the single shared instance.
 * A pointer taken during static initialisation is compared with the instance seen once the tests
 * run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/ls_format.h"
#include "nimbra_errors.h"

namespace {

// Copies by size, so the result doesn't depend on the array being NUL-terminated.
std::string Render(LS::Error const& e, u32 flags) {
    LS::DynamicArray<char> out;
    e.type->ConvertToString(e, out, flags);
    return std::string(out.data(), out.size());
}

// Takes a raw integer rather than the enum so that codes outside the table can be passed as well.
std::string Texts(i64 code, bool short_text) {
    LS::DynamicArray<char> out;
    if (short_text)
        NimbraErrorCodeType().AppendShortStringifiedCode(code, out);
    else
        NimbraErrorCodeType().AppendStringifiedCode(code, out);
    return std::string(out.data(), out.size());
}

// A static initialiser in this unit reaches the type before main.
LS::ErrorCodeType const* const g_type_before_main = &NimbraErrorCodeType();

TEST(NimbraErrors, EveryCodeHasItsTexts) {
    struct Case {
        NimbraErrorCode code;
        char const* long_text; // prefix: the contact and update addresses follow some
        char const* short_text;
    };
    Case const cases[] = {
        {NimbraErrorCode::UnknownError, "Internal error. Report this to Larkspindle. https://",
         "Unknown error"},
        {NimbraErrorCode::HomeNotSet, "Internal error. Report this to Larkspindle. https://",
         "HOME is not set"},
        {NimbraErrorCode::NdataInvalid, "The library file is corrupted. Report this to Larkspindle. https://",
         "NDATA invalid"},
        {NimbraErrorCode::InstallerPayloadIsInvalid, "InstallerPayloadIsInvalid", "Installer invalid"},
        {NimbraErrorCode::UnknownPayloadComponentType, "UnknownPayloadComponentType", "Installer invalid"},
        {NimbraErrorCode::FailedWritingNdata, "Could not write the NDATA file.", "Failed writing NDATA"},
        {NimbraErrorCode::FailedToReadNdataFile, "FailedToReadNdataFile", "Failed reading NDATA"},
        {NimbraErrorCode::TooFewArguments, "TooFewArguments", "Too few args"},
        {NimbraErrorCode::TarnwickNotConnected, "TarnwickNotConnected", "Tarnwick not connected"},
        {NimbraErrorCode::CannotFindInstrument,
         "The instrument could not be found in the library. Report this to Larkspindle. https://",
         "Cannot find instrument"},
        {NimbraErrorCode::CannotFindIr,
         "The impulse response for the convolution reverb effect could not be found in the library. Report "
         "this "
         "to Larkspindle. https://",
         "Cannot find IR"},
        {NimbraErrorCode::LibraryNotInstalled, "The Nimbra library is not installed on your computer.",
         "Library not installed"},
        {NimbraErrorCode::NimbraUpdateRequired,
         "Your Nimbra version is too old for this library. Update to the latest version for free by visiting "
         "https://",
         "Nimbra update required"},
        {NimbraErrorCode::InvalidLibrary, "The library is not valid.", "Invalid library"},
        {NimbraErrorCode::NoPresetsFolder, "No presets folder found.", "No presets folder"},
        {NimbraErrorCode::OutOfMemory,
         "You computer has run out of RAM memory. Try closing all other applications.", "Out of memory"},
        {NimbraErrorCode::FlacDecodingFailed,
         "The audio contained within the libary is not in a valid format. Report this to Larkspindle. "
         "https://",
         "FLAC decoding failed"},
        {NimbraErrorCode::XpcFailedToCreateConnection, "XpcFailedToCreateConnection",
         "XpcFailedToCreateConnection"},
        {NimbraErrorCode::XpcUnknownError, "XpcUnknownError", "XpcUnknownError"},
        {NimbraErrorCode::XpcConnectionInterrupted, "XpcConnectionInterrupted", "XpcConnectionInterrupted"},
        {NimbraErrorCode::XpcConnectionInvalid, "XpcConnectionInvalid", "XpcConnectionInvalid"},
    };
    // A code added without a row here stops the test at this point.
    ASSERT_EQ(std::size(cases), size_t(k_nimbra_error_code_count));
    for (size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(i);
        // Catches codes that were reordered or inserted in the middle. The number is visible to
        // users, as in "NB-17", so a shift would change what a reported code means.
        EXPECT_EQ(i64(c.code), i64(i));
        std::string const full = Texts(i64(c.code), false);
        std::string const prefix = c.long_text;
        if (prefix.ends_with("https://")) {
            // An address follows; the contact page is closed by a full stop, the update page is not.
            EXPECT_TRUE(full.starts_with(prefix)) << full;
            // No space after the prefix means that the address is the last thing in the text.
            EXPECT_EQ(full.find(' ', prefix.size()), std::string::npos) << full;
            // Compares two truth values: for NdataInvalid both sides are true, for
            // NimbraUpdateRequired both are false.
            EXPECT_EQ(full.back() == '.', c.code != NimbraErrorCode::NimbraUpdateRequired) << full;
        } else {
            EXPECT_EQ(full, prefix);
        }
        EXPECT_EQ(Texts(i64(c.code), true), c.short_text);
    }
    // Outside the table nothing is appended.
    EXPECT_EQ(Texts(-1, false), "");
    // The codes run from 0 to 20, so 21 is the first one past the end. This number has to move
    // when a code is added.
    EXPECT_EQ(Texts(21, true), "");
}

TEST(NimbraErrors, RendersWithTheCodeLine) {
    // LS_DEBUG_INFO is expanded here, which is why this source's name is expected in the rendered
    // text below.
    LS::Error const e = CreateNimbraError(NimbraErrorCode::XpcFailedToCreateConnection, LS_DEBUG_INFO);
    std::string const text = Render(e, LS::k_error_default_flags);
    // The number is the code's value, 17, behind the type's id "NB". Long and short text are the
    // same for this code, so the check doesn't depend on which of them the default flags select.
    EXPECT_TRUE(text.starts_with("XpcFailedToCreateConnection.\nError code: NB-17. ")) << text;
    EXPECT_NE(text.find("test_nimbra_errors"), std::string::npos) << text;
    EXPECT_TRUE(e == NimbraErrorCode::XpcFailedToCreateConnection);
    // Equality looks at the particular code; being of the same error type is not enough.
    EXPECT_FALSE(e == NimbraErrorCode::XpcUnknownError);

    // Codes 0 and 1 share the full text, not the short one.
    LS::Error const unknown = CreateNimbraError(NimbraErrorCode::UnknownError, "");
    LS::Error const home = CreateNimbraError(NimbraErrorCode::HomeNotSet, "");
    // The two codes differ in number, so equal output also shows that the full text flag alone
    // leaves the code number out.
    EXPECT_EQ(Render(unknown, LS::k_error_full_text), Render(home, LS::k_error_full_text));
    EXPECT_NE(Render(unknown, LS::k_error_short_text), Render(home, LS::k_error_short_text));
}

TEST(NimbraErrors, OneInstanceFromEveryThread) {
    LS::ErrorCodeType const* other = nullptr;
    std::thread t([&] { other = &NimbraErrorCodeType(); });
    // The join must come before other is read: it guarantees that the thread has finished its
    // write.
    t.join();
    // Compares addresses, so an instance per thread would fail here even with identical texts.
    EXPECT_EQ(other, &NimbraErrorCodeType());
    // An instance built again after static initialisation at another address would show up here.
    EXPECT_EQ(g_type_before_main, &NimbraErrorCodeType());
    // This id is the prefix of the rendered error codes, so changing it changes what users see.
    EXPECT_STREQ(NimbraErrorCodeType().CodeTypeId(), "NB");
}

} // namespace
