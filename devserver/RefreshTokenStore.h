#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Database.h"

namespace qn::devserver {

struct RefreshTokenRecord {
    std::string tokenHash;
    std::string userId;
    int64_t expiresAt = 0;  // ms since 1970
    std::optional<int64_t> revokedAt;
    std::optional<std::string> revokedReason;
};

// Refresh tokens by the SHA-256 hex of their text; the text itself is never
// stored. Thread-safe (each call takes the database's lock).
class RefreshTokenStore {
  public:
    explicit RefreshTokenStore(Database& db) : db_(db) {}

    Database& db() { return db_; }

    void insert(const RefreshTokenRecord& record);
    std::optional<RefreshTokenRecord> find(const std::string& tokenHash);
    // Marks the token revoked unless it is already; true when it changed.
    bool revoke(const std::string& tokenHash, int64_t nowMs, const std::string& reason);

  private:
    Database& db_;
};

}  // namespace qn::devserver
