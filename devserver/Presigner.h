#pragma once

#include <cstdint>
#include <string>

namespace qn::devserver {

// Presigned storage addresses: "<base>/storage/<key>?expires=<unix s>&signature=<hex>",
// where the signature is HMAC-SHA256 over the method, the key and the expiry
// with a secret of the data folder. The address is the whole permission, so
// keys are random and the signature binds the method: a download address
// cannot be used to upload. Thread-safe (immutable).
class Presigner {
  public:
    Presigner(std::string secret, std::string baseUrl)
        : secret_(std::move(secret)), baseUrl_(std::move(baseUrl)) {}

    std::string makeUrl(const std::string& method, const std::string& key,
                        int64_t expiresUnixSeconds) const;

    enum class Check { Valid, BadSignature, Expired };
    // `method` is the request's (HEAD counts as GET); the expiry and signature
    // texts come from the query as sent.
    Check check(std::string method, const std::string& key, const std::string& expiresText,
                const std::string& signatureHex, int64_t nowUnixSeconds) const;

    static constexpr const char* kPathPrefix = "/storage/";

  private:
    std::string signatureHex(const std::string& method, const std::string& key,
                             const std::string& expiresText) const;

    std::string secret_;
    std::string baseUrl_;
};

}  // namespace qn::devserver
