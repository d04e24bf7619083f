#pragma once

#include <string>

#include "Database.h"

namespace qn::devserver {

// The web sign-in's passwords, one per user, kept as salted PBKDF2-SHA256
// hashes in the "user_passwords" table. A user without a password cannot sign
// in on the web. Thread-safe (each call takes the database's lock).
class PasswordStore {
  public:
    explicit PasswordStore(Database& db) : db_(db) {}

    // Sets or replaces the user's password.
    void set(const std::string& userId, const std::string& password);
    // True when the user has a password and it is `password`.
    bool matches(const std::string& userId, const std::string& password);

  private:
    Database& db_;
};

}  // namespace qn::devserver
