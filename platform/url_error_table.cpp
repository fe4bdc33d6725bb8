/*
 * Turns transfer failures into URL-domain codes and those codes into text, both by scanning one
 * constant array from the top. A transfer code leads to the URL code of its row, and a URL code
 * leads to the text of the first row that carries it, so the order of rows sharing a code matters.
 * The rows and strings are static and never written, so results may be kept without freeing them
 * and read from several threads at once.
 */
#include "platform/url_error_table.h"

#include <curl/curl.h>

namespace Platform {

namespace {

// The first row of a URL code gives its description; several transfer codes may share one.
constexpr UrlErrorEntry k_url_errors[] = {
    {k_no_curl_code, k_url_error_unknown, "An unknown error occurred while loading the URL."},
    {CURLE_ABORTED_BY_CALLBACK, k_url_error_cancelled, "The request was cancelled."},
    {CURLE_URL_MALFORMAT, k_url_error_bad_url, "The URL is not valid."},
    {CURLE_OPERATION_TIMEDOUT, k_url_error_timed_out, "The request timed out."},
    {CURLE_UNSUPPORTED_PROTOCOL, k_url_error_unsupported_url, "The URL is not supported."},
    {CURLE_COULDNT_RESOLVE_HOST, k_url_error_cannot_find_host,
     "A server with the specified host name could not be found."},
    {CURLE_COULDNT_RESOLVE_PROXY, k_url_error_cannot_find_host,
     "A server with the specified host name could not be found."},
    {CURLE_COULDNT_CONNECT, k_url_error_cannot_connect_to_host, "Could not connect to the server."},
    {CURLE_GOT_NOTHING, k_url_error_network_connection_lost, "The network connection was lost."},
    {CURLE_SEND_ERROR, k_url_error_network_connection_lost, "The network connection was lost."},
    {CURLE_RECV_ERROR, k_url_error_network_connection_lost, "The network connection was lost."},
    {CURLE_PARTIAL_FILE, k_url_error_network_connection_lost, "The network connection was lost."},
    {CURLE_HTTP2, k_url_error_network_connection_lost, "The network connection was lost."},
    {CURLE_HTTP2_STREAM, k_url_error_network_connection_lost, "The network connection was lost."},
    {CURLE_TOO_MANY_REDIRECTS, k_url_error_http_too_many_redirects, "There were too many redirects."},
    {k_no_curl_code, k_url_error_not_connected_to_internet, "The Internet connection appears to be offline."},
    {CURLE_WEIRD_SERVER_REPLY, k_url_error_bad_server_response, "The server gave a bad response."},
    {CURLE_HTTP_RETURNED_ERROR, k_url_error_bad_server_response, "The server gave a bad response."},
    {CURLE_RANGE_ERROR, k_url_error_bad_server_response, "The server gave a bad response."},
    {k_no_curl_code, k_url_error_user_authentication_required, "User authentication is required."},
    {CURLE_BAD_CONTENT_ENCODING, k_url_error_cannot_decode_content_data,
     "The data received could not be decoded."},
    {CURLE_FILESIZE_EXCEEDED, k_url_error_data_length_exceeds_maximum,
     "The resource exceeds the maximum size."},
    {CURLE_SSL_CONNECT_ERROR, k_url_error_secure_connection_failed,
     "A secure connection to the server cannot be made."},
    {CURLE_SSL_CIPHER, k_url_error_secure_connection_failed,
     "A secure connection to the server cannot be made."},
    {CURLE_SSL_CERTPROBLEM, k_url_error_secure_connection_failed,
     "A secure connection to the server cannot be made."},
    {CURLE_SSL_CACERT_BADFILE, k_url_error_secure_connection_failed,
     "A secure connection to the server cannot be made."},
    {CURLE_PEER_FAILED_VERIFICATION, k_url_error_server_certificate_untrusted,
     "The certificate for this server is not trusted."},
    {CURLE_SSL_ISSUER_ERROR, k_url_error_server_certificate_untrusted,
     "The certificate for this server is not trusted."},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, k_url_error_server_certificate_untrusted,
     "The certificate for this server is not trusted."},
    {CURLE_SSL_INVALIDCERTSTATUS, k_url_error_server_certificate_untrusted,
     "The certificate for this server is not trusted."},
    {k_no_curl_code, k_url_error_cannot_create_file, "The downloaded file could not be created."},
    {CURLE_WRITE_ERROR, k_url_error_cannot_write_to_file, "The downloaded file could not be written."},
};

} // namespace

// Gives a view of the array itself, not a copy. The count comes from the array's size, so a new
// row needs no change here.
UrlErrorTable UrlErrors() {
    return {k_url_errors, sizeof(k_url_errors) / sizeof(k_url_errors[0])};
}

// Several transfer codes may end at one URL code: CURLE_COULDNT_RESOLVE_PROXY gives -1003, just as
// CURLE_COULDNT_RESOLVE_HOST does. CURLE_OK has no row and would come back as k_url_error_unknown,
// so the caller must test for success first.
i64 UrlErrorCodeFromCurl(int curl_code) {
    // The marker stands in several rows, so searching for it would return whichever came first.
    // Sending it straight to k_url_error_unknown keeps the result independent of the row order.
    if (curl_code != k_no_curl_code)
        for (auto const& entry : k_url_errors)
            if (entry.curl_code == curl_code) return entry.url_code;
    return k_url_error_unknown;
}

// Searches by URL code, so the rows marked k_no_curl_code count as well: -1009 finds its text
// although no transfer code leads to it. A code without a row, such as 0, gives null, and the
// caller has to supply its own text.
char const* UrlErrorDescription(i64 url_code) {
    for (auto const& entry : k_url_errors)
        if (entry.url_code == url_code) return entry.description;
    return nullptr;
}

} // namespace Platform
