/*
 * Signs storage addresses and checks them without keeping any record of those handed out:
 * everything needed comes back in the request and is signed again with the same secret.
 */
#include "Presigner.h"

#include <charconv>

#include "Crypto.h"

namespace qn::devserver {

std::string Presigner::signatureHex(const std::string& method, const std::string& key,
                                    const std::string& expiresText) const {
    return crypto::toHex(crypto::hmacSha256(secret_, method + "\n" + key + "\n" + expiresText));
}

std::string Presigner::makeUrl(const std::string& method, const std::string& key,
                               int64_t expiresUnixSeconds) const {
    const std::string expires = std::to_string(expiresUnixSeconds);
    return baseUrl_ + kPathPrefix + key + "?expires=" + expires +
           "&signature=" + signatureHex(method, key, expires);
}

Presigner::Check Presigner::check(std::string method, const std::string& key,
                                  const std::string& expiresText, const std::string& signature,
                                  int64_t nowUnixSeconds) const {
    if (method == "HEAD")
        method = "GET";
    // The expiry is signed as text, so it is compared before it is parsed, exactly as it was sent.
    if (!crypto::constantTimeEqual(signatureHex(method, key, expiresText), signature)) {
        return Check::BadSignature;
    }
    int64_t expires = 0;
    const auto* end = expiresText.data() + expiresText.size();
    const auto [ptr, ec] = std::from_chars(expiresText.data(), end, expires);
    // The whole text has to be a number: "12x" stops at the "x" and is refused.
    if (ec != std::errc() || ptr != end)
        return Check::BadSignature;
    // The expiry second itself still counts: with `expires` 100, time 100 is valid and 101 is
    // expired.
    return nowUnixSeconds <= expires ? Check::Valid : Check::Expired;
}

}  // namespace qn::devserver
