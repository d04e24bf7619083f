/*
 * Keeps RSA signing keys in the database and works from a copy of them in memory. Changes go to
 * the signing_keys table first and reach the map through load(), which replaces it whole. Signing
 * picks the active key from the map; verifying looks a key up by its id and reloads once when it
 * finds no published one. The database's lock guards the table, and `mutex_` guards the map:
 * shared for readers, exclusive for the swap.
 */
#include "SigningKeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "Crypto.h"

namespace qn::devserver {

namespace {

using PKeyPtr = std::shared_ptr<EVP_PKEY>;

PKeyPtr wrap(EVP_PKEY* p) {
    if (!p)
        throw std::runtime_error("RSA key unavailable");
    // Shared ownership lets a caller go on using a key after load() has dropped it from the map;
    // the last holder frees it.
    return PKeyPtr(p, EVP_PKEY_free);
}

std::string toPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write the signing key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

PKeyPtr fromPem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    // Text that does not parse gives null, which wrap() turns into an exception.
    return wrap(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string bigNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error("RSA parameter");
    // BN_num_bytes gives the shortest length, so the big-endian bytes have no leading zeros, as a
    // JWK needs: 65537 becomes the three bytes 01 00 01, and a 2048-bit modulus takes 256.
    std::string bytes(size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes;
}

nlohmann::json publicJwk(EVP_PKEY* key) {
    return {{"kty", "RSA"},
            {"n", crypto::base64UrlEncode(bigNumber(key, OSSL_PKEY_PARAM_RSA_N))},
            {"e", crypto::base64UrlEncode(bigNumber(key, OSSL_PKEY_PARAM_RSA_E))}};
}

// RFC 7638: SHA-256 over the required members in lexical order, no blanks.
std::string thumbprint(EVP_PKEY* key) {
    const auto jwk = publicJwk(key);
    const std::string canonical = "{\"e\":\"" + jwk["e"].get<std::string>() +
                                  "\",\"kty\":\"RSA\",\"n\":\"" + jwk["n"].get<std::string>() +
                                  "\"}";
    return crypto::base64UrlEncode(crypto::sha256(canonical));
}

struct NewKey {
    std::string kid;
    std::string pem;
};

// Generating an RSA key takes a noticeable time, so a rotation makes it before
// taking the database's lock. The first start makes it inside its
// transaction, so that two processes opening a new folder make only one.
NewKey generateKey() {
    auto key = wrap(EVP_RSA_gen(2048));
    return {thumbprint(key.get()), toPem(key.get())};
}

// Makes `key` the only active key. The caller holds the lock in a transaction.
void insertActiveKey(Database& db, const NewKey& key, int64_t nowMs) {
    // Clearing the flag first leaves one active row after the insert. The old rows keep their
    // `published` value, so tokens they signed can still verify.
    db.prepare("UPDATE signing_keys SET active = 0").run();
    db.prepare(
          "INSERT INTO signing_keys(kid, private_pem, created_at, active, published) "
          "VALUES(?, ?, ?, 1, 1)")
        .bindAll({key.kid, key.pem, nowMs})
        .run();
}

}  // namespace

SigningKeys::SigningKeys(Database& db, int64_t nowMs) : db_(db) {
    {
        auto lock = db_.lock();
        Transaction tx(db_);
        auto st = db_.prepare("SELECT COUNT(*) FROM signing_keys WHERE active = 1");
        st.step();
        if (st.integer(0) == 0)
            insertActiveKey(db_, generateKey(), nowMs);
        tx.commit();
    }
    // Runs after the block above has committed and released the database's lock, so it also reads
    // a key inserted just now.
    load();
}

SigningKeys::~SigningKeys() = default;

void SigningKeys::load() {
    // Read first, then swap: the database's lock and this object's lock are
    // never held together.
    std::map<std::string, Key> keys;
    {
        auto dbLock = db_.lock();
        auto st = db_.prepare("SELECT kid, private_pem, active, published FROM signing_keys");
        while (st.step()) {
            // A key that cannot be parsed throws here, before the swap, so the map in memory stays
            // as it was.
            keys[st.text(0)] = Key{fromPem(st.text(1)), st.integer(2) != 0, st.integer(3) != 0};
        }
    }
    std::unique_lock lock(mutex_);
    keys_ = std::move(keys);
}

SigningKeys::Signature SigningKeys::sign(
    const std::function<std::string(const std::string& kid)>& makeInput) {
    // Held until the signature is made, `makeInput` included, so `makeInput` must not call back
    // into this object: a reload would wait for the exclusive lock while this thread holds the
    // shared one.
    std::shared_lock lock(mutex_);
    for (const auto& [kid, key] : keys_) {
        if (!key.active)
            continue;
        // Built only once the key is chosen, so the id in the input and the key that signs it
        // match even if a rotation is waiting.
        std::string input = makeInput(kid);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        size_t size = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        // With a null output buffer, EVP_DigestSign only reports the room a signature may need,
        // 256 bytes for a 2048-bit key. RSA keys default to PKCS #1 v1.5 padding here, which is
        // what RS256 calls for.
        if (!ctx ||
            EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.pkey.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &size, data, input.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        std::string out(size, '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, data,
                           input.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        // The second call sets `size` to the length really written, which may be below the room
        // asked for.
        out.resize(size);
        return {std::move(input), std::move(out)};
    }
    throw std::runtime_error("no active signing key");
}

bool SigningKeys::verify(const std::string& kid, std::string_view input,
                         std::string_view signature) {
    // A copy of the pointer keeps the key alive, so the check below runs without the lock and a
    // concurrent load() cannot free it.
    PKeyPtr pkey;
    {
        std::shared_lock lock(mutex_);
        if (auto it = keys_.find(kid); it != keys_.end() && it->second.published) {
            pkey = it->second.pkey;
        }
    }
    // Not found or not published in memory: another process may have added the key, so the table
    // is read again before the answer is no. Each such miss costs a full reload.
    if (!pkey) {
        load();
        std::shared_lock lock(mutex_);
        auto it = keys_.find(kid);
        if (it == keys_.end() || !it->second.published)
            return false;
        pkey = it->second.pkey;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and possibly a negative value for
    // an error, so only a comparison with 1 is correct.
    return ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
}

nlohmann::json SigningKeys::keySet() {
    std::shared_lock lock(mutex_);
    auto keys = nlohmann::json::array();
    // Inactive keys are listed too while they are published, so clients can still check tokens
    // signed before a rotation.
    for (const auto& [kid, key] : keys_) {
        if (!key.published)
            continue;
        auto jwk = publicJwk(key.pkey.get());
        jwk["kid"] = kid;
        jwk["use"] = "sig";
        jwk["alg"] = "RS256";
        keys.push_back(std::move(jwk));
    }
    return {{"keys", keys}};
}

std::string SigningKeys::rotate(bool unpublishOld, int64_t nowMs) {
    const NewKey key = generateKey();
    {
        auto dbLock = db_.lock();
        Transaction tx(db_);
        // Must come before the insert: run afterwards, it would unpublish the new key as well.
        if (unpublishOld)
            db_.prepare("UPDATE signing_keys SET published = 0").run();
        insertActiveKey(db_, key, nowMs);
        tx.commit();
    }
    // Until this swap sign() still uses the previous key; once rotate() returns, this process
    // signs with the new one.
    load();
    return key.kid;
}

}  // namespace qn::devserver
