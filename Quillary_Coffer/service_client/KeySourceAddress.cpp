#include "service_client/KeySourceAddress.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "service_client/HTTPHeaders.h"

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlText = std::unique_ptr<char, TextDeleter>;

UrlText part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK)
        return nullptr;
    return UrlText(text);
}

bool isLoopbackHost(std::string host) {
    if (equalsIgnoringCase(host, "localhost"))
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

KeySourceAddress classifyKeySourceAddress(const std::string& text) {
    if (text.empty())
        return KeySourceAddress::invalid;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return KeySourceAddress::invalid;
    const UrlText scheme = part(url.get(), CURLUPART_SCHEME);
    const UrlText host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host.get()[0] == '\0')
        return KeySourceAddress::invalid;
    const std::string schemeText = scheme.get();
    if (schemeText == "https")
        return KeySourceAddress::accepted;
    if (schemeText == "http")
        return isLoopbackHost(host.get()) ? KeySourceAddress::accepted : KeySourceAddress::insecure;
    return KeySourceAddress::insecure;
}
