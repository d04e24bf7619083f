/*
 * Builds OpenSSL public keys from JSON Web Keys and verifies signatures with them. fromJWK decodes
 * the public parameters, passes them to OpenSSL as a parameter list and keeps the key only if
 * OpenSSL's own check accepts it. verify then looks the algorithm up in a fixed table, demands
 * that it fits the key's type, curve and declared algorithm, and converts an ECDSA signature to
 * DER before the digest check. Both report a refusal through their return value and put the reason
 * in `failure`, which success leaves untouched.
 */
#include "service_client/JWKPublicKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>

#include "core/secrets/Base64URL.h"

namespace {

enum class Family { rsaPkcs1, rsaPss, ecdsa };

struct Algorithm {
    std::string_view name;
    Family family;
    const char* digest;
    std::string_view curve;  // ECDSA only
    // The bit length rounded up to whole bytes: P-521 needs 66, since 65 bytes hold only 520 bits.
    size_t coordinateSize;   // ECDSA only: bytes of R, S, x and y
};

// Acts as the list of accepted algorithms. Names match exactly, so "none" and "rs256" are both
// refused.
constexpr std::array<Algorithm, 9> kAlgorithms{{
    {"RS256", Family::rsaPkcs1, "SHA256", "", 0},
    {"RS384", Family::rsaPkcs1, "SHA384", "", 0},
    {"RS512", Family::rsaPkcs1, "SHA512", "", 0},
    {"PS256", Family::rsaPss, "SHA256", "", 0},
    {"PS384", Family::rsaPss, "SHA384", "", 0},
    {"PS512", Family::rsaPss, "SHA512", "", 0},
    {"ES256", Family::ecdsa, "SHA256", "P-256", 32},
    {"ES384", Family::ecdsa, "SHA384", "P-384", 48},
    {"ES512", Family::ecdsa, "SHA512", "P-521", 66},
}};

const Algorithm* findAlgorithm(std::string_view name) {
    for (const auto& algorithm : kAlgorithms) {
        if (algorithm.name == name)
            return &algorithm;
    }
    return nullptr;
}

// Maps a JWK curve name to OpenSSL's group name. The coordinate size is the one ecKey demands of x
// and y.
struct Curve {
    std::string_view jwkName;
    const char* groupName;
    size_t coordinateSize;
};
constexpr std::array<Curve, 3> kCurves{{
    {"P-256", "prime256v1", 32},
    {"P-384", "secp384r1", 48},
    {"P-521", "secp521r1", 66},
}};

// The free function is a template argument, so the owning pointers below need not store it.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

std::optional<std::string> member(const nlohmann::json& jwk, const char* name) {
    const auto it = jwk.find(name);
    // A member of the wrong type looks the same as a missing one; callers that must tell them
    // apart check for presence first.
    if (it == jwk.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> decodedMember(const nlohmann::json& jwk, const char* name) {
    const auto text = member(jwk, name);
    if (!text)
        return std::nullopt;
    return decodeBase64URL(*text);
}

BnPtr toBignum(const std::string& bytes) {
    // Reads the bytes as an unsigned big-endian number, the form in which a JWK carries its
    // integers.
    return BnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()), nullptr));
}

// Builds a public key of `type` from the parameters and checks it.
PKeyPtr fromParameters(const char* type, OSSL_PARAM_BLD* builder) {
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder));
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    PKeyPtr key(raw);
    // Having parameters that load is not enough: for an EC key this check also rejects a point
    // that does not lie on the curve.
    PKeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

PKeyPtr rsaKey(const nlohmann::json& jwk) {
    const auto n = decodedMember(jwk, "n");
    const auto e = decodedMember(jwk, "e");
    if (!n || !e || n->empty() || e->empty())
        return nullptr;
    // The builder only refers to these numbers until fromParameters turns it into a parameter
    // list, so they must outlive that call.
    BnPtr modulus = toBignum(*n), exponent = toBignum(*e);
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!modulus || !exponent || !builder ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        return nullptr;
    return fromParameters("RSA", builder.get());
}

PKeyPtr ecKey(const nlohmann::json& jwk, const Curve& curve) {
    const auto x = decodedMember(jwk, "x");
    const auto y = decodedMember(jwk, "y");
    // Coordinates must have their full width, leading zeros included, because the point below is
    // split by position alone.
    if (!x || !y || x->size() != curve.coordinateSize || y->size() != curve.coordinateSize)
        return nullptr;
    // The byte 4 marks an uncompressed point, followed by x and y: 1 + 32 + 32 = 65 bytes for
    // P-256. The builder refers to this buffer, so it has to live until fromParameters has run.
    const std::string point = std::string(1, '\x04') + *x + *y;
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.groupName,
                                        0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1)
        return nullptr;
    return fromParameters("EC", builder.get());
}

// JWS carries R||S; EVP wants the DER form.
std::optional<std::string> ecdsaDer(std::string_view raw, size_t coordinateSize) {
    // R and S have equal fixed widths, so ES256 takes exactly 64 bytes and ES512 exactly 132.
    if (raw.size() != 2 * coordinateSize)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(coordinateSize), nullptr);
    BIGNUM* s = BN_bin2bn(bytes + coordinateSize, static_cast<int>(coordinateSize), nullptr);
    // On success the signature object takes ownership of both numbers. They are freed by hand only
    // when that did not happen, and BN_free accepts null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    // A null pointer makes OpenSSL allocate the output, hence the OPENSSL_free after copying. The
    // DER length varies with the leading bits of R and S.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0)
        return std::nullopt;
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

}  // namespace

struct JWKPublicKey::Key {
    std::string type;                      // "RSA" or "EC"
    std::string curve;                     // EC only
    // When absent, any table entry that fits the type and curve may be used.
    std::optional<std::string> algorithm;  // the key's own "alg"
    PKeyPtr pkey;
};

JWKPublicKey::JWKPublicKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Defined here because destroying the unique_ptr needs the complete Key type.
JWKPublicKey::~JWKPublicKey() = default;

std::shared_ptr<const JWKPublicKey> JWKPublicKey::fromJWK(const nlohmann::json& jwk,
                                                          std::string& failure) {
    auto key = std::make_unique<Key>();
    key->type = member(jwk, "kty").value_or("");
    // An "alg" that is present but not text is an error; reading it as absent would lift the key's
    // restriction to one algorithm.
    if (jwk.contains("alg")) {
        key->algorithm = member(jwk, "alg");
        if (!key->algorithm) {
            failure = "the key's \"alg\" is not text";
            return nullptr;
        }
    }
    if (key->type == "RSA") {
        key->pkey = rsaKey(jwk);
    } else if (key->type == "EC") {
        key->curve = member(jwk, "crv").value_or("");
        // An unknown curve matches nothing and leaves pkey null, which the check after the
        // branches reports.
        for (const auto& curve : kCurves) {
            if (curve.jwkName == key->curve)
                key->pkey = ecKey(jwk, curve);
        }
    } else {
        failure = "unsupported key type \"" + key->type + "\"";
        return nullptr;
    }
    ERR_clear_error();
    if (!key->pkey) {
        failure = "the key's public parameters do not make a " + key->type + " public key";
        return nullptr;
    }
    return std::shared_ptr<const JWKPublicKey>(new JWKPublicKey(std::move(key)));
}

bool JWKPublicKey::verify(std::string_view algorithmName, std::string_view signingInput,
                          std::string_view signature, std::string& failure) const {
    const Algorithm* algorithm = findAlgorithm(algorithmName);
    if (algorithm == nullptr) {
        failure = "algorithm \"" + std::string(algorithmName) + "\" is not accepted";
        return false;
    }
    // An RSA key fits all six RS and PS names, while ES256 needs an EC key on P-256 exactly. The
    // next test narrows this further: a key whose "alg" is RS256 refuses PS256.
    const bool fitsType = algorithm->family == Family::ecdsa
                              ? key_->type == "EC" && key_->curve == algorithm->curve
                              : key_->type == "RSA";
    if (!fitsType || (key_->algorithm && *key_->algorithm != algorithm->name)) {
        failure = "algorithm \"" + std::string(algorithmName) + "\" does not fit the key";
        return false;
    }
    // Declared at this level because `signature` is made to view it, and that view is read again
    // at the final check.
    std::string der;
    if (algorithm->family == Family::ecdsa) {
        auto converted = ecdsaDer(signature, algorithm->coordinateSize);
        if (!converted) {
            failure = "malformed ECDSA signature";
            return false;
        }
        der = std::move(*converted);
        signature = der;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // This context belongs to ctx once initialised, so it is not freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = ctx && EVP_DigestVerifyInit_ex(ctx.get(), &pctx, algorithm->digest, nullptr, nullptr,
                                             key_->pkey.get(), nullptr) == 1;
    // RSA keys default to PKCS #1 v1.5 padding, so PSS is selected after initialisation. The salt
    // is as long as the digest, 32 bytes for PS256, and the mask function uses the same digest.
    if (ok && algorithm->family == Family::rsaPss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, algorithm->digest, nullptr) == 1;
    }
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
    // exactly 1 counts as verified.
    ok = ok && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(),
                                reinterpret_cast<const unsigned char*>(signingInput.data()),
                                signingInput.size()) == 1;
    // The error queue belongs to the thread; leftovers from a failed check could be taken for the
    // error of a later OpenSSL call.
    ERR_clear_error();
    if (!ok)
        failure = "signature does not verify";
    return ok;
}
