/*
 * Keeps refresh tokens as rows that are inserted, looked up by hash and marked revoked, not
 * deleted. find() also returns revoked and expired records, so its caller has to check both.
 */
#include "RefreshTokenStore.h"

namespace qn::devserver {

void RefreshTokenStore::insert(const RefreshTokenRecord& r) {
    auto lock = db_.lock();
    db_.prepare("INSERT INTO refresh_tokens(token_hash, user_id, expires_at) VALUES(?, ?, ?)")
        .bindAll({r.tokenHash, r.userId, r.expiresAt})
        .run();
}

std::optional<RefreshTokenRecord> RefreshTokenStore::find(const std::string& tokenHash) {
    auto lock = db_.lock();
    auto st = db_.prepare(
        "SELECT token_hash, user_id, expires_at, revoked_at, revoked_reason FROM refresh_tokens "
        "WHERE token_hash = ?");
    st.bind(1, tokenHash);
    if (!st.step())
        return std::nullopt;
    // The members are filled by position, so the column order of the SELECT must follow the
    // struct.
    return RefreshTokenRecord{st.text(0), st.text(1), st.integer(2), st.optInteger(3),
                              st.optText(4)};
}

bool RefreshTokenStore::revoke(const std::string& tokenHash, int64_t nowMs,
                               const std::string& reason) {
    auto lock = db_.lock();
    // The IS NULL condition keeps the first revocation's time and reason, and lets only one of two
    // competing calls return true.
    db_.prepare(
           "UPDATE refresh_tokens SET revoked_at = ?, revoked_reason = ? "
           "WHERE token_hash = ? AND revoked_at IS NULL")
        .bindAll({nowMs, reason, tokenHash})
        .run();
    return db_.changes() > 0;
}

}  // namespace qn::devserver
