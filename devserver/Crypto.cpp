/*
 * Turns bytes into text and digests for the rest of the back end, with OpenSSL doing the
 * cryptography. One encoder and one decoder serve both base64 alphabets, and the public functions
 * pick the last two symbols and, for encoding, the padding. Digests are produced as raw bytes in a
 * std::string and go through toHex when text is wanted. Md5 carries a running state, so it must be
 * fed before it is finished; md5OfFile uses it to hash a file without loading it whole.
 * Undecodable text and unreadable files give an empty optional, while OpenSSL failures raise.
 */
#include "Crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace qn::devserver::crypto {

namespace {

constexpr size_t kFileChunk = 1 << 20;

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit symbols. A tail of one or two bytes
// is shifted to the top of the same 24 bits, so the missing low bits count as zero: "M" (0x4D)
// gives indices 19 and 16, hence "TQ", or "TQ==" with padding.
std::string encodeWith(std::string_view bytes, char c62, char c63, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto sym = [&](uint32_t v) {
        const char c = kBase64[v & 63];
        return c == '+' ? c62 : c == '/' ? c63 : c;
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t matter: where char is signed, a byte of 0x80 or more would
        // sign-extend and overwrite the bits of its neighbours.
        const uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += {sym(v >> 18), sym(v >> 12), sym(v >> 6), sym(v)};
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        out += {sym(v >> 18), sym(v >> 12)};
        if (pad)
            out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += {sym(v >> 18), sym(v >> 12), sym(v >> 6)};
        if (pad)
            out += "=";
    }
    return out;
}

// Collects 6 bits per symbol and emits a byte whenever 8 are waiting. For "TQ", 19 and 16 make the
// 12 bits 1232; shifting out the low 4 gives 77, "M", and those 4 bits are dropped.
std::optional<std::string> decodeWith(std::string_view text, char c62, char c63) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One symbol beyond a multiple of four holds only 6 bits, which cannot make a byte, so no
    // encoder produces such a length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == c62) {
            v = 62;
        } else if (c == c63) {
            v = 63;
        } else {
            return std::nullopt;
        }
        // Bytes already emitted stay in the upper part of acc and shift out harmlessly, as it is
        // unsigned; at most 12 bits are still pending here, and the mask below removes the rest.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

std::string randomBytes(size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(count)) != 1) {
        throw std::runtime_error("random source failed");
    }
    return out;
}

std::string randomHex(size_t byteCount) {
    return toHex(randomBytes(byteCount));
}

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Iterating as unsigned char keeps both table indices within 0 to 15; 0xAF becomes "af".
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string base64UrlEncode(std::string_view bytes) {
    return encodeWith(bytes, '-', '_', false);
}
std::optional<std::string> base64UrlDecode(std::string_view text) {
    return decodeWith(text, '-', '_');
}
std::string base64Encode(std::string_view bytes) {
    return encodeWith(bytes, '+', '/', true);
}
std::optional<std::string> base64Decode(std::string_view text) {
    return decodeWith(text, '+', '/');
}

std::string sha256(std::string_view data) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::string sha256Hex(std::string_view data) {
    return toHex(sha256(data));
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
              &size)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(mac.data()), size);
}

// The length check returns early, so a difference in length does show in the timing; it also keeps
// the comparison from reading past the shorter text.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    // A constructor that throws gets no destructor call, so the context is released here; freeing
    // a null one is allowed.
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::runtime_error("MD5 unavailable");
    }
}

Md5::~Md5() {
    EVP_MD_CTX_free(ctx_);
}

void Md5::update(const void* data, size_t size) {
    if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) {
        throw std::runtime_error("MD5 update failed");
    }
}

std::string Md5::finishHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &size) != 1) {
        throw std::runtime_error("MD5 final failed");
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

std::string md5Hex(std::string_view data) {
    Md5 md5;
    md5.update(data.data(), data.size());
    return md5.finishHex();
}

// Sizes the buffer one byte above the file size, capped at 1 MiB: a 100-byte file gets 101 bytes,
// and an empty one gets 1, since a zero-length read would look like the end of the file. The size
// is only a hint: the loop runs until read() returns 0, so a file that grows meanwhile is still
// hashed to its end.
std::optional<std::string> md5OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // A buffer no larger than the file (most uploads are small), never
    // zero-filled: read() writes every byte that is hashed.
    const size_t size =
        ::fstat(fd, &info) == 0
            ? std::clamp<size_t>(size_t(std::max<off_t>(info.st_size, 0)) + 1, 1, kFileChunk)
            : kFileChunk;
    const std::unique_ptr<char[]> buffer(new char[size]);
    Md5 md5;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), size);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal may interrupt the read before any data arrives; that is no failure, so the
            // read is tried again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        md5.update(buffer.get(), size_t(n));
    }
    ::close(fd);
    // After a read error the digest covers only part of the file, so it is discarded.
    if (!ok)
        return std::nullopt;
    return md5.finishHex();
}

}  // namespace qn::devserver::crypto
