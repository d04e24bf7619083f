/*
 * Stores one salted hash per user and checks a password by deriving its hash again with the stored
 * salt. The slow derivation runs outside the database lock in both methods, so other users of the
 * database don't wait for it.
 */
#include "PasswordStore.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "Crypto.h"

namespace qn::devserver {
namespace {

// The count isn't stored with the hashes, so changing it makes every password already set stop
// matching.
constexpr int kIterations = 20000;

// The salt goes in as its hex text, not decoded, so set() and matches() must both pass it that
// way. The 32 bytes derived become 64 hex characters.
std::string derive(const std::string& password, const std::string& salt) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                          kIterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("password hashing failed");
    return crypto::toHex(out);
}

}  // namespace

void PasswordStore::set(const std::string& userId, const std::string& password) {
    const std::string salt = crypto::randomHex(16);
    const std::string hash = derive(password, salt);
    auto lock = db_.lock();
    db_.prepare(
           "INSERT INTO user_passwords(user_id, salt, hash) VALUES(?, ?, ?) "
           "ON CONFLICT(user_id) DO UPDATE SET salt = excluded.salt, hash = excluded.hash")
        .bindAll({userId, salt, hash})
        .run();
}

bool PasswordStore::matches(const std::string& userId, const std::string& password) {
    std::string salt;
    std::string hash;
    {
        auto lock = db_.lock();
        auto st = db_.prepare("SELECT salt, hash FROM user_passwords WHERE user_id = ?");
        st.bind(1, userId);
        if (!st.step())
            return false;
        salt = st.text(0);
        hash = st.text(1);
    }
    return crypto::constantTimeEqual(derive(password, salt), hash);
}

}  // namespace qn::devserver
