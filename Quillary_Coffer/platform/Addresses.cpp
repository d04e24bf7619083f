/*
 * Splits absolute addresses into host, origin and the text after the authority. host and origin
 * rely on GLib's parse, while afterAuthority searches the text itself and so returns the rest
 * exactly as written.
 */
#include "platform/Addresses.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace qn::addresses {
namespace {

int schemeDefaultPort(const std::string& scheme) {
    if (scheme == "https")
        return 443;
    if (scheme == "http")
        return 80;
    return -1;
}

}  // namespace

void UriUnref::operator()(GUri* uri) const {
    g_uri_unref(uri);
}

ParsedUri parse(const std::string& text) {
    return ParsedUri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return text;
}

std::optional<std::string> host(const std::string& url) {
    const ParsedUri uri = parse(url);
    if (!uri || g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0')
        return std::nullopt;
    return asciiLower(g_uri_get_host(uri.get()));
}

std::optional<std::string> origin(const std::string& url) {
    const ParsedUri uri = parse(url);
    const auto hostName = host(url);
    if (!uri || !hostName)
        return std::nullopt;
    const std::string scheme = asciiLower(g_uri_get_scheme(uri.get()));
    int port = g_uri_get_port(uri.get());
    if (port < 0)
        port = schemeDefaultPort(scheme);
    const bool v6 = hostName->find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + *hostName + "]" : *hostName) + ":" + std::to_string(port);
}

std::optional<std::string> afterAuthority(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::nullopt;
    // The search starts past the three characters of "://", whose slashes would otherwise match.
    const auto end = url.find_first_of("/?#", scheme + 3);
    return end == std::string::npos ? std::string() : url.substr(end);
}

}  // namespace qn::addresses
