/*
 * Supplies the text for the product's error codes through the generic error-code interface. Two
 * tables, one of full sentences and one of short labels, are indexed directly by the numeric code,
 * and a single shared type object picks the table according to which virtual method is called.
 * Errors hold a pointer to that object, so it has to exist before the first error is made and
 * outlive the last.
 */
#include "nimbra_errors.h"

#include "core/ls_dynamic_array.h"
#include "core/ls_span.h"

// The leading space separates the address from the sentence it is pasted onto.
#define NIMBRA_CONTACT " https://larkspindle.example/contact."
#define NIMBRA_UPDATE_PAGE " https://larkspindle.example/nimbra/update"

namespace {

using Text = LS::Span<char const>;

// Entry order must follow the NimbraErrorCode values, since nothing else links a text to its code.
// A new code needs an entry in both tables and a higher count; a missing entry would leave an
// empty text at the end. The empty literal after a macro carries the _s suffix, which then applies
// to the whole joined string.
constexpr Text k_long_texts[k_nimbra_error_code_count] = {
    "Internal error. Report this to Larkspindle." NIMBRA_CONTACT ""_s,
    "Internal error. Report this to Larkspindle." NIMBRA_CONTACT ""_s,
    "The library file is corrupted. Report this to Larkspindle." NIMBRA_CONTACT ""_s,
    "InstallerPayloadIsInvalid"_s,
    "UnknownPayloadComponentType"_s,
    "Could not write the NDATA file."_s,
    "FailedToReadNdataFile"_s,
    "TooFewArguments"_s,
    "TarnwickNotConnected"_s,
    "The instrument could not be found in the library. Report this to Larkspindle." NIMBRA_CONTACT ""_s,
    "The impulse response for the convolution reverb effect could not be found in the library. Report this "
    "to "
    "Larkspindle." NIMBRA_CONTACT ""_s,
    "The Nimbra library is not installed on your computer."_s,
    "Your Nimbra version is too old for this library. Update to the latest version for free by "
    "visiting" NIMBRA_UPDATE_PAGE ""_s,
    "The library is not valid."_s,
    "No presets folder found."_s,
    "You computer has run out of RAM memory. Try closing all other applications."_s,
    "The audio contained within the libary is not in a valid format. Report this to "
    "Larkspindle." NIMBRA_CONTACT ""_s,
    "XpcFailedToCreateConnection"_s,
    "XpcUnknownError"_s,
    "XpcConnectionInterrupted"_s,
    "XpcConnectionInvalid"_s,
};

// Codes 0 and 1 share one long text but are told apart here, and codes 3 and 4 the other way
// round.
constexpr Text k_short_texts[k_nimbra_error_code_count] = {
    "Unknown error"_s,          "HOME is not set"_s,
    "NDATA invalid"_s,          "Installer invalid"_s,
    "Installer invalid"_s,      "Failed writing NDATA"_s,
    "Failed reading NDATA"_s,   "Too few args"_s,
    "Tarnwick not connected"_s, "Cannot find instrument"_s,
    "Cannot find IR"_s,         "Library not installed"_s,
    "Nimbra update required"_s, "Invalid library"_s,
    "No presets folder"_s,      "Out of memory"_s,
    "FLAC decoding failed"_s,   "XpcFailedToCreateConnection"_s,
    "XpcUnknownError"_s,        "XpcConnectionInterrupted"_s,
    "XpcConnectionInvalid"_s,
};

// Codes outside the table append nothing; the renderer still shows the code line.
void AppendFromTable(Text const (&table)[k_nimbra_error_code_count], i64 code, LS::DynamicArray<char>& out) {
    // The code is compared as a full i64 before it is used as an index: 15 appends its text, while
    // -1 and 21 append nothing.
    if (code >= 0 && code < k_nimbra_error_code_count) out.Append(table[code]);
}

} // namespace

LS::ErrorCodeType const& NimbraErrorCodeType() {
    class CodeType final : public LS::ErrorCodeType {
    public:
        constexpr CodeType() = default;
        char const* CodeTypeId() const override { return "NB"; }
        void AppendStringifiedCode(i64 code, LS::DynamicArray<char>& out) const override {
            AppendFromTable(k_long_texts, code, out);
        }
        void AppendShortStringifiedCode(i64 code, LS::DynamicArray<char>& out) const override {
            AppendFromTable(k_short_texts, code, out);
        }
    };
    // Only a virtual-table pointer: constant-initialised, no guard and no destructor.
    static constexpr CodeType type{};
    // Each call returns the same object, so the pointer kept in an error stays valid and
    // identifies the type.
    return type;
}
