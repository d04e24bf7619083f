/*
 * Gives store tests a fixture with a database manager on a manual clock, and a separate SQLite
 * connection for seeding rows and checking what was written. The fixture builds its manager on the
 * first call to db(), over the same folder whose file the raw connection opens. Tests that use
 * both therefore touch db() first, so that the manager has been set up before the file is read
 * directly.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/store/QNDatabaseManager.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

namespace qn::testing {

// A connection of the test's own on a database file, for fixtures and for
// looking at what the store wrote.
class RawDatabase {
  public:
    explicit RawDatabase(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~RawDatabase() { sqlite3_close(db_); }
    // Two copies would hold the same handle and close it twice.
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message belongs to SQLite, so it is copied before sqlite3_free releases it.
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    // The first column of every row, NULL as "<null>".
    std::vector<std::string> column(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::string> values;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // The text pointer is valid only until the next step or finalize, hence the copy into
            // a string.
            const auto* text = sqlite3_column_text(s, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        sqlite3_finalize(s);
        return values;
    }
    // "<no row>" means an empty result, while "<null>" from column() means a row that holds NULL.
    std::string value(const std::string& sql) {
        const auto values = column(sql);
        return values.empty() ? "<no row>" : values.front();
    }

  private:
    sqlite3* db_ = nullptr;
};

inline QNFileRecord makeRecord(const std::string& path, const std::string& hash = "h") {
    QNFileRecord r;
    r.path = path;
    // The quarter second is exact in binary, so the double carries it without rounding.
    r.lastModified = fromSecondsSince1970(1'600'000'000.25);
    r.hash = hash;
    r.status = QNFileStatus::synced;
    return r;
}

// A fresh database in a private temporary folder, on a manual clock.
class StoreTest : public ::testing::Test {
  protected:
    std::filesystem::path folder() const { return home_.root() / "store"; }
    std::filesystem::path file() const { return folder() / QNDatabaseManager::kFileName; }
    QNDatabaseManager& db() {
        if (!db_)
            db_ = std::make_shared<QNDatabaseManager>(folder(), clock_);
        return *db_;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the manager before the
    // temporary home goes.
    TempHome home_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<QNDatabaseManager> db_;
};

}  // namespace qn::testing
