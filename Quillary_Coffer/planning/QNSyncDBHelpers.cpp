/*
 * Wraps the store's writes so that a std::exception from them does not reach planning. The
 * labelled forms go through runLogged, which turns the exception into an error line, while the
 * quiet forms swallow it. Callers get no result either way, so they can't tell from the call
 * whether the write took place.
 */
#include "planning/QNSyncDBHelpers.h"

#include <exception>
#include <string>

#include "core/logging/QNLogger.h"
#include "platform/QNError.h"

namespace {

// Prefers the fuller description() when the exception is a QNError, and falls back to what()
// otherwise.
std::string describe(const std::exception& error) {
    if (const auto* qnError = dynamic_cast<const QNError*>(&error))
        return qnError->description();
    return error.what();
}

// Only exceptions derived from std::exception are caught; anything else passes through to the
// caller.
template <class Operation>
void runLogged(const char* operation, std::string_view label, Operation&& run) {
    try {
        run();
    } catch (const std::exception& error) {
        QNLogger::error([&] {
            return std::string("DB ") + operation + " FAILED (" + std::string(label) +
                   "): " + describe(error);
        });
    }
}

}  // namespace

namespace QNSyncDBHelpers {

void saveOrUpdate(QNFileRecord& record, QNDatabaseManagerProtocol& store, std::string_view label) {
    runLogged("saveOrUpdate", label, [&] { store.saveOrUpdate(record); });
}

void deleteRecord(const QNFileRecord& record, QNDatabaseManagerProtocol& store,
                  std::string_view label) {
    runLogged("delete", label, [&] { store.deleteRecord(record); });
}

void saveQuietly(QNFileRecord& record, QNDatabaseManagerProtocol& store) {
    try {
        store.saveOrUpdate(record);
    } catch (const std::exception&) {
        // The evaluation steps go on without the write; the next cycle sees the old record.
    }
}

void deleteQuietly(const QNFileRecord& record, QNDatabaseManagerProtocol& store) {
    try {
        store.deleteRecord(record);
    } catch (const std::exception&) {
        // A record that stays is met again by the next cycle.
    }
}

}  // namespace QNSyncDBHelpers
