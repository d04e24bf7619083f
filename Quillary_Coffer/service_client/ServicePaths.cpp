/*
 * Forms request paths and query strings, and checks whether an address is well formed. Ids, keys
 * and values all pass through escapeSegment(), so a slash or an ampersand inside one cannot change
 * the structure of the address.
 */
#include "service_client/ServicePaths.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace qn::service_paths {

std::string escapeSegment(std::string_view segment) {
    char* escaped = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
    if (escaped == nullptr)
        return {};
    std::string out(escaped);
    // curl allocated the text, so it has to be released with curl_free after the copy.
    curl_free(escaped);
    return out;
}

std::string documentPath(std::string_view documentId) {
    return std::string(kDocumentsPath) + "/" + escapeSegment(documentId);
}

std::string projectPath(std::string_view projectId) {
    return std::string(kProjectsPath) + "/" + escapeSegment(projectId);
}

std::string withQuery(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out = url;
    // The first item is joined with "?", so `url` must not have a query yet. "/x" with q = "a b"
    // and n = "1&2" becomes "/x?q=a%20b&n=1%262"; without items it stays "/x".
    char separator = '?';
    for (const auto& [key, value] : items) {
        out += separator;
        out += escapeSegment(key) + "=" + escapeSegment(value);
        separator = '&';
    }
    return out;
}

bool isFormable(const std::string& url) {
    // A path without a host is not given to curl's parser. Only blanks, control characters and DEL
    // are refused; bytes above 0x7f pass.
    if (url.starts_with("/"))
        return std::none_of(url.begin(), url.end(),
                            [](unsigned char c) { return c <= ' ' || c == 0x7f; });
    // The flag lets through schemes curl cannot fetch, so success speaks for the form of the
    // address only.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    return parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                  CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

}  // namespace qn::service_paths
