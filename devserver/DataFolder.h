#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "BlobStore.h"
#include "Database.h"
#include "ItemStore.h"
#include "PasswordStore.h"
#include "RefreshTokenStore.h"
#include "SigningKeys.h"
#include "UserStore.h"
#include "platform/Clock.h"

namespace qn::devserver {

// The back end's data folder (mode 0700): "coffer.sqlite" (users, items,
// refresh-token hashes, signing keys, the presigning secret) and the blob
// folders. Created on first use and kept across restarts; the server and the
// user-creation command may open it at the same time. Its parts are
// thread-safe.
class DataFolder {
  public:
    DataFolder(const std::filesystem::path& dir, const std::shared_ptr<Clock>& clock);

    const std::filesystem::path& path() const { return dir_; }
    // The secret of presigned addresses, made at first use.
    std::string presignSecret();

  private:
    std::filesystem::path dir_;

  public:
    Database db;
    UserStore users;
    PasswordStore passwords;
    ItemStore items;
    RefreshTokenStore refreshTokens;
    SigningKeys keys;
    BlobStore blobs;
};

}  // namespace qn::devserver
