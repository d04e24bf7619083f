#pragma once

#include "Database.h"

namespace qn::devserver {

// Creates the tables and indexes the back end needs when they are missing.
// Idempotent; run once when a data folder is opened.
void createSchema(Database& db);

}  // namespace qn::devserver
