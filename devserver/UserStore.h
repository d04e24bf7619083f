#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Database.h"

namespace qn::devserver {

struct User {
    std::string id;
    std::string name;
    int64_t storageLimit = 0;  // bytes
    int64_t createdAt = 0;     // ms since 1970
};

// The users table. Thread-safe (each call takes the database's lock).
class UserStore {
  public:
    explicit UserStore(Database& db) : db_(db) {}

    // Creates the user, or returns the one that has this name already
    // (`created` tells which).
    User createOrGet(const std::string& name, int64_t storageLimit, int64_t nowMs,
                     bool* created = nullptr);
    std::optional<User> findById(const std::string& id);
    std::optional<User> findByName(const std::string& name);
    void setStorageLimit(const std::string& id, int64_t limit);

    // Bytes the user stores: current contents and uploads not yet accepted,
    // trashed items included.
    int64_t usage(const std::string& id);

  private:
    std::optional<User> findBy(bool byName, const std::string& value);

    Database& db_;
};

}  // namespace qn::devserver
