/*
 * Splits an address with curl's URL parser and decides from its scheme and host whether a transfer
 * may use it. parse() yields lower-case parts, which refusalReason() compares as they are and
 * hostKey() joins into a key. The text form of refusalReason() parses first and hands over to the
 * other.
 */
#include "service_client/QNPresignedURL.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qn::presigned_url {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct StringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// curl allocates the part it returns, so the text is copied and the original released with
// curl_free. A part the address lacks gives none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    std::unique_ptr<char, StringDeleter> owned(raw);
    return std::string(raw);
}

std::string lower(std::string text) {
    // tolower() needs an unsigned char value; a negative char would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<ParsedAddress> parse(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return std::nullopt;
    // Without a default scheme curl refuses relative or scheme-less text.
    const std::string copy(text);
    // Schemes curl cannot transfer are let through here, so that refusalReason() can name the
    // scheme instead of reporting a malformed address.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme)
        return std::nullopt;
    auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return ParsedAddress{lower(*scheme), lower(host.value_or("")), port.value_or("")};
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost")
        return true;
    std::string address(host);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::optional<std::string> refusalReason(std::string_view url) {
    return refusalReason(parse(url));
}

std::optional<std::string> refusalReason(const std::optional<ParsedAddress>& address) {
    if (!address)
        return "not an absolute address";
    if (address->scheme != "https" && address->scheme != "http")
        return "the scheme \"" + address->scheme + "\" is not allowed";
    if (address->host.empty())
        return "no host";
    if (address->scheme == "http" && !isLoopbackHost(address->host))
        return "plain http to a host other than this machine";
    return std::nullopt;
}

std::string hostKey(const ParsedAddress& address) {
    return address.scheme + "://" + address.host + ":" + address.port;
}

}  // namespace qn::presigned_url
