/*
 * Makes an RSA or EC key pair and uses it both to publish the public half as JSON and to sign
 * tokens, so a token and a key description from the same object match. token() encodes header and
 * payload, sign() signs that text, and EC signatures are turned from OpenSSL's DER form into
 * fixed-width bytes on the way out. base64URL encodes every binary part, and hmacSHA256 stands
 * apart for tokens signed with a shared secret.
 */
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Keys made in the test process that sign JSON Web Tokens the way an
// identity provider does, and publish themselves as JSON Web Keys.
// Header-only: link OpenSSL::Crypto (qn_service_client does).
namespace qn::testing {

// Encodes without padding, so the output length tells how many bytes the last group had: "Man"
// gives "TWFu", "Ma" gives "TWE" and "M" gives "TQ". Empty input gives an empty string.
inline std::string base64URL(std::string_view bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and spoil the bits above it.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63]};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]};
    }
    return out;
}

// The kind limits what the key can sign: "RSA" goes with RS* and PS*, a curve with ES*. The key is
// held by a unique_ptr, so objects can be moved but not copied.
class TestSigningKey {
  public:
    // "RSA" (2048 bits) or an EC curve: "P-256", "P-384", "P-521".
    explicit TestSigningKey(const std::string& kind) : kind_(kind) {
        // The key size is a variadic argument that OpenSSL reads as a size_t, so a plain int
        // literal would have the wrong type.
        EVP_PKEY* key = kind == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str());
        if (key == nullptr)
            throw std::runtime_error("key generation failed");
        key_.reset(key);
    }

    // The public key as a JWK with `kid` (and `alg` when given).
    nlohmann::json jwk(const std::string& kid, std::optional<std::string> alg = {}) const {
        nlohmann::json out = {{"kid", kid}, {"use", "sig"}};
        if (alg)
            out["alg"] = *alg;
        if (kind_ == "RSA") {
            out["kty"] = "RSA";
            // Both numbers are written big-endian without leading zero bytes; the usual exponent
            // 65537 is the bytes 01 00 01, which encode as "AQAB".
            out["n"] = base64URL(bignum(OSSL_PKEY_PARAM_RSA_N));
            out["e"] = base64URL(bignum(OSSL_PKEY_PARAM_RSA_E));
        } else {
            // Holds an uncompressed point: one format byte, then X and Y at equal width. P-256
            // gives 65 bytes, so half is 32; P-521 gives 133, so half is 66, well within the
            // buffer.
            unsigned char point[200];
            size_t length = 0;
            EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                            sizeof point, &length);
            const size_t half = (length - 1) / 2;
            out["kty"] = "EC";
            // The curve names the constructor accepts are also the JWK "crv" names, so no mapping
            // is needed.
            out["crv"] = kind_;
            out["x"] = base64URL(std::string_view(reinterpret_cast<char*>(point) + 1, half));
            out["y"] = base64URL(std::string_view(reinterpret_cast<char*>(point) + 1 + half, half));
        }
        return out;
    }

    // The JWS signature of `input` for `alg` (RS*, PS*, ES*: raw R||S).
    std::string sign(const std::string& alg, std::string_view input) const {
        // Drops the two-letter family: "PS384" becomes "SHA384". An `alg` shorter than two
        // characters makes substr throw std::out_of_range.
        const std::string digest = "SHA" + alg.substr(2);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        // Belongs to `ctx` and is freed with it, so it must not be freed here.
        EVP_PKEY_CTX* pctx = nullptr;
        EVP_DigestSignInit_ex(ctx.get(), &pctx, digest.c_str(), nullptr, nullptr, key_.get(),
                              nullptr);
        if (alg.starts_with("PS")) {
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
            // JWS asks for a PSS salt as long as the digest, 32 bytes for PS256.
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
        }
        size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        // With no output buffer this call only reports the largest possible size. A DER signature
        // can turn out shorter, hence the resize after the second call.
        EVP_DigestSign(ctx.get(), nullptr, &length, data, input.size());
        std::string signature(length, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       input.size());
        signature.resize(length);
        return alg.starts_with("ES") ? rawECDSA(signature) : signature;
    }

    // ECDSA as DER (what a careless signer would put in a JWS).
    std::string signDER(const std::string& alg, std::string_view input) const {
        const std::string raw = sign(alg, input);
        ECDSA_SIG* sig = ECDSA_SIG_new();
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
        const int half = static_cast<int>(raw.size() / 2);
        // `sig` takes ownership of both numbers, so freeing it below frees them too.
        ECDSA_SIG_set0(sig, BN_bin2bn(bytes, half, nullptr),
                       BN_bin2bn(bytes + half, half, nullptr));
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &der);
        std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
        return out;
    }

    // A compact token: header {"alg", "kid"} plus `extraHeader`, the payload,
    // and the signature made with `signingAlg` (default: the header's alg).
    std::string token(const std::string& alg, const std::string& kid, const nlohmann::json& payload,
                      nlohmann::json extraHeader = nlohmann::json::object()) const {
        nlohmann::json header = {{"alg", alg}, {"kid", kid}, {"typ", "JWT"}};
        // Entries in `extraHeader` replace those of the same name. An "alg" given there changes
        // what the header claims, while the signature is still made with the `alg` argument.
        header.update(extraHeader);
        const std::string input = base64URL(header.dump()) + "." + base64URL(payload.dump());
        return input + "." + base64URL(sign(alg, input));
    }

  private:
    std::string bignum(const char* name) const {
        // Starts as null so that OpenSSL allocates the number, which this method then has to free.
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key_.get(), name, &bn);
        std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(bn);
        return out;
    }

    std::string rawECDSA(const std::string& der) const {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        // The bytes needed for one number of the curve's order; 521 bits round up to 66. The size
        // follows the key's curve, not the digest.
        const int size = kind_ == "P-256" ? 32 : kind_ == "P-384" ? 48 : 66;
        std::string out(static_cast<size_t>(2 * size), '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(out.data());
        // R and S are padded with leading zeros to full width. Without that, a value with a zero
        // top byte would come out short and the middle of the signature would no longer separate
        // the two.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), bytes, size);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), bytes + size, size);
        ECDSA_SIG_free(sig);
        return out;
    }

    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::string kind_;
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// HMAC-SHA256 of `input` under `secret`: the signature of an "HS256" token.
inline std::string hmacSHA256(std::string_view secret, std::string_view input) {
    // Big enough for any OpenSSL digest; HMAC sets `length` to the 32 bytes SHA-256 uses.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace qn::testing
