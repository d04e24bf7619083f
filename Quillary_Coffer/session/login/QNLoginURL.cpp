#include "session/login/QNLoginURL.h"

#include <glib.h>

#include <memory>

#include "core/logging/QNLogger.h"

namespace {

constexpr const char* kSignInPath = "account/sign-in";
constexpr const char* kPromptItem = "prompt=login";
// Leaves percent-escapes in the path and query as written, so an escaped separator is not decoded
// between the parse and the rebuild.
constexpr GUriFlags kFlags = G_URI_FLAGS_ENCODED;

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string repairedScheme(std::string value) {
    if (value.starts_with("https:") && !value.starts_with("https://"))
        value.replace(0, 6, "https://");
    return value;
}

// The base's path with "/account/sign-in" after it, one separator between.
std::string joinedPath(std::string basePath) {
    // Strips every trailing slash, so an empty path and "/" both give "/account/sign-in", and
    // "/app//" gives "/app/account/sign-in".
    while (!basePath.empty() && basePath.back() == '/')
        basePath.pop_back();
    return basePath + "/" + kSignInPath;
}

}  // namespace

std::optional<std::string> makeLoginURL(const std::optional<std::string>& backendURL) {
    if (!backendURL) {
        QNLogger::error("API_BASE_URL not found in environment file. Cannot construct login URL.");
        return std::nullopt;
    }
    const std::string base = repairedScheme(*backendURL);
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(base.c_str(), kFlags, nullptr));
    // A successful parse does not imply a host: "mailto:x" parses without one, hence the separate
    // null and empty tests.
    if (!uri || g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0') {
        QNLogger::error("Could not create URL components from base URL: " + base);
        return std::nullopt;
    }
    const char* query = g_uri_get_query(uri.get());
    const std::string fullQuery = query != nullptr && *query != '\0'
                                      ? std::string(query) + "&" + kPromptItem
                                      : std::string(kPromptItem);
    std::unique_ptr<GUri, UriDeleter> login(
        g_uri_build(kFlags, "qn", g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
                    g_uri_get_port(uri.get()), joinedPath(g_uri_get_path(uri.get())).c_str(),
                    fullQuery.c_str(), nullptr));
    gchar* text = login ? g_uri_to_string(login.get()) : nullptr;
    if (text == nullptr) {
        QNLogger::error("Could not create final custom scheme URL from components.");
        return std::nullopt;
    }
    // g_uri_to_string returns memory the caller owns, so the text is copied before it is freed.
    std::string result = text;
    g_free(text);
    return result;
}
