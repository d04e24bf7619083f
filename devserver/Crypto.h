#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small wrappers over OpenSSL 3 for the back end: random tokens, digests, HMAC
// and base64url. Every function is thread-safe; failures of OpenSSL itself (which
// do not happen with valid arguments) raise std::runtime_error.
namespace qn::devserver::crypto {

// `count` bytes from the operating system's random source.
std::string randomBytes(size_t count);
// `byteCount` random bytes as lower-case hex (twice as many characters).
std::string randomHex(size_t byteCount);

std::string toHex(std::string_view bytes);

std::string base64UrlEncode(std::string_view bytes);  // without padding
// Accepts text with or without padding; nothing for any other character.
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

std::string sha256(std::string_view data);  // raw 32 bytes
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes

// Equality that takes the same time wherever the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// An MD5 digest fed in pieces. Not copyable; one instance per stream, not
// shared between threads.
class Md5 {
  public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, size_t size);
    // Lower-case hex of everything fed so far; the digest cannot be fed after.
    std::string finishHex();

  private:
    EVP_MD_CTX* ctx_;
};

// MD5 of `data` as lower-case hex.
std::string md5Hex(std::string_view data);

// MD5 of a whole file as lower-case hex, read in 1 MiB pieces; nothing when the
// file cannot be read.
std::optional<std::string> md5OfFile(const std::string& path);

}  // namespace qn::devserver::crypto
