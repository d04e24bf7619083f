#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "Database.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qn::devserver {

// The RSA keys that sign access tokens (RS256). Keys live in the data folder's
// database (generated there at first start; never in the repository); one is
// active for signing, and every published key appears in the key set. A key id
// is the key's RFC 7638 thumbprint. Thread-safe.
class SigningKeys {
  public:
    // Loads the keys, generating the first one when there is none.
    SigningKeys(Database& db, int64_t nowMs);
    ~SigningKeys();
    SigningKeys(const SigningKeys&) = delete;
    SigningKeys& operator=(const SigningKeys&) = delete;

    struct Signature {
        std::string input;  // what `makeInput` built for the active key's id
        std::string bytes;  // its RS256 signature
    };
    // Signs with the active key the input that `makeInput` builds from that
    // key's id (a token header names the key that signs it).
    Signature sign(const std::function<std::string(const std::string& kid)>& makeInput);
    // True when `signature` is the RS256 signature of `input` by the key `kid`
    // (a key made by another process on the same data folder is found too).
    bool verify(const std::string& kid, std::string_view input, std::string_view signature);

    // {"keys": [...]} with the public part of every published key.
    nlohmann::json keySet();

    // Makes a new active key; with `unpublishOld` the previous keys leave the
    // key set (tokens they signed stop verifying). Returns the new key id.
    std::string rotate(bool unpublishOld, int64_t nowMs);

  private:
    struct Key {
        std::shared_ptr<EVP_PKEY> pkey;
        bool active = false;
        bool published = false;
    };
    void load();

    Database& db_;
    std::shared_mutex mutex_;
    std::map<std::string, Key> keys_;
};

}  // namespace qn::devserver
