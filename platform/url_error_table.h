#pragma once
// URL-loading failures: one table that ties a transfer library code to its URL-domain code and
// the text the platform gives for that code. The URL session maps with it; error descriptions
// read it.
#include "core/ls_types.h"

namespace Platform {

// Rows that only describe a URL-domain code (no transfer code leads to them) use this.
inline constexpr int k_no_curl_code = -1;

inline constexpr i64 k_url_error_unknown = -1;
inline constexpr i64 k_url_error_cancelled = -999;
inline constexpr i64 k_url_error_bad_url = -1000;
inline constexpr i64 k_url_error_timed_out = -1001;
inline constexpr i64 k_url_error_unsupported_url = -1002;
inline constexpr i64 k_url_error_cannot_find_host = -1003;
inline constexpr i64 k_url_error_cannot_connect_to_host = -1004;
inline constexpr i64 k_url_error_network_connection_lost = -1005;
inline constexpr i64 k_url_error_http_too_many_redirects = -1007;
inline constexpr i64 k_url_error_not_connected_to_internet = -1009;
inline constexpr i64 k_url_error_bad_server_response = -1011;
inline constexpr i64 k_url_error_user_authentication_required = -1013;
inline constexpr i64 k_url_error_cannot_decode_content_data = -1016;
inline constexpr i64 k_url_error_data_length_exceeds_maximum = -1103;
inline constexpr i64 k_url_error_secure_connection_failed = -1200;
inline constexpr i64 k_url_error_server_certificate_untrusted = -1202;
inline constexpr i64 k_url_error_cannot_create_file = -3000;
inline constexpr i64 k_url_error_cannot_write_to_file = -3003;

struct UrlErrorEntry {
    int curl_code; // a CURLE_* value, or k_no_curl_code
    i64 url_code;  // the URL-domain code
    char const* description;
};

struct UrlErrorTable {
    UrlErrorEntry const* entries;
    usize count;
};

UrlErrorTable UrlErrors();

// The URL-domain code for a transfer library result other than success; codes the table does
// not name become k_url_error_unknown.
i64 UrlErrorCodeFromCurl(int curl_code);

// The description of a URL-domain code, or null when the table has none.
char const* UrlErrorDescription(i64 url_code);

} // namespace Platform
