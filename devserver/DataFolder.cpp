/*
 * Prepares the private folder and its database, then builds the stores on that one connection.
 * Members initialise in the order the class declares them, so the folder and schema exist before
 * the first store is constructed. The presigning secret is created on demand and kept in the
 * database.
 */
#include "DataFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include "Crypto.h"
#include "Schema.h"
#include "Time.h"

namespace fs = std::filesystem;

namespace qn::devserver {

namespace {

const fs::path& preparedDir(const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

// The database holds private keys: create it private before SQLite opens it
// (SQLite gives its journal files the database file's mode).
fs::path privateDatabase(const fs::path& dir) {
    const fs::path file = preparedDir(dir) / "coffer.sqlite";
    // Without O_TRUNC an existing database keeps its contents; the mode applies only when the file
    // is created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return file;
}

Database& withSchema(Database& db) {
    createSchema(db);
    return db;
}

}  // namespace

DataFolder::DataFolder(const fs::path& dir, const std::shared_ptr<Clock>& clock)
    : dir_(dir),
      db(privateDatabase(dir)),
      users(withSchema(db)),
      passwords(db),
      items(db),
      refreshTokens(db),
      keys(db, toMillis(clock->now())),
      blobs(dir) {}

// The transaction takes SQLite's write lock before the SELECT, so two processes starting together
// cannot both find the secret missing and insert their own.
std::string DataFolder::presignSecret() {
    auto lock = db.lock();
    Transaction tx(db);
    auto st = db.prepare("SELECT value FROM secrets WHERE name = 'presign'");
    if (st.step())
        return st.text(0);
    const std::string secret = crypto::randomHex(32);
    db.prepare("INSERT INTO secrets(name, value) VALUES('presign', ?)").bind(1, secret).run();
    tx.commit();
    return secret;
}

}  // namespace qn::devserver
