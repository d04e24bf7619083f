#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// A public key of a JSON Web Key set (RSA: "n", "e"; EC: "crv", "x", "y")
// and the verification of JSON Web Signatures made with it.
//
// Algorithms: RS256/384/512 (PKCS #1 v1.5), PS256/384/512 (PSS, MGF1 with the
// same digest, salt as long as the digest) and ES256/384/512 (raw R||S on
// P-256, P-384, P-521). Every other name ("none", HS256, ...) is refused, and
// so is an algorithm that does not fit the key's type, curve or own "alg".
//
// Immutable after construction; verify() may run on any number of threads.
class JWKPublicKey {
  public:
    // The key, or nothing with `failure` saying why the members do not make one.
    static std::shared_ptr<const JWKPublicKey> fromJWK(const nlohmann::json& jwk,
                                                       std::string& failure);
    ~JWKPublicKey();
    JWKPublicKey(const JWKPublicKey&) = delete;
    JWKPublicKey& operator=(const JWKPublicKey&) = delete;

    // True when `signature` over `signingInput` verifies with `algorithm`;
    // otherwise false with `failure` set.
    bool verify(std::string_view algorithm, std::string_view signingInput,
                std::string_view signature, std::string& failure) const;

  private:
    struct Key;
    explicit JWKPublicKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};
