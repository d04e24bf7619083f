/*
 * Translates addresses between the web view's "qn" scheme and the network's http or https. The two
 * translators check the scheme, then share one helper that rebuilds the address around the new
 * scheme, so a refused input gives none instead of a half-changed address. The other functions
 * answer single questions about an address or forward to the platform's address functions.
 */
#include "session/login/QNLoginAddress.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "platform/Addresses.h"
#include "service_client/QNPresignedURL.h"

namespace qn::login_address {
namespace {

using addresses::parse;
using addresses::ParsedUri;

// Keeps percent-encoding through building and resolving, so "a%2Fb" does not turn into "a/b" and
// name another path.
constexpr GUriFlags kFlags = G_URI_FLAGS_ENCODED;

// Takes ownership of a GLib string: the copy is made before the original is freed, and null
// becomes "".
std::string take(gchar* text) {
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// The same address under another scheme; none without a host.
std::optional<std::string> withScheme(const ParsedUri& uri, const char* newScheme) {
    const char* hostName = g_uri_get_host(uri.get());
    if (hostName == nullptr || *hostName == '\0')
        return std::nullopt;
    ParsedUri rebuilt(g_uri_build(kFlags, newScheme, g_uri_get_userinfo(uri.get()), hostName,
                                  g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                                  g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    return take(g_uri_to_string(rebuilt.get()));
}

}  // namespace

std::optional<std::string> toNetworkAddress(const std::string& schemeURL) {
    const ParsedUri uri = parse(schemeURL);
    if (!uri || std::string(g_uri_get_scheme(uri.get())) != "qn")
        return std::nullopt;
    const auto hostName = host(schemeURL);
    if (!hostName)
        return std::nullopt;
    return withScheme(uri, qn::presigned_url::isLoopbackHost(*hostName) ? "http" : "https");
}

std::optional<std::string> toSchemeAddress(const std::string& networkURL) {
    const ParsedUri uri = parse(networkURL);
    if (!uri)
        return std::nullopt;
    const std::string schemeName = addresses::asciiLower(g_uri_get_scheme(uri.get()));
    if (schemeName != "https" && schemeName != "http")
        return std::nullopt;
    return withScheme(uri, "qn");
}

std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
    gchar* resolved = g_uri_resolve_relative(base.c_str(), reference.c_str(), kFlags, nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    return take(resolved);
}

std::optional<std::string> origin(const std::string& url) {
    return qn::addresses::origin(url);
}

std::optional<std::string> host(const std::string& url) {
    return qn::addresses::host(url);
}

std::optional<std::string> path(const std::string& url) {
    const ParsedUri uri = parse(url);
    if (!uri)
        return std::nullopt;
    return std::string(g_uri_get_path(uri.get()));
}

std::optional<std::string> scheme(const std::string& url) {
    const ParsedUri uri = parse(url);
    if (!uri)
        return std::nullopt;
    return std::string(g_uri_get_scheme(uri.get()));
}

}  // namespace qn::login_address
