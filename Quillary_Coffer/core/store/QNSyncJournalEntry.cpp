/*
 * Maps the journal's operation and status enums to the texts the database stores and back, through
 * one constexpr table per enum, so both directions read the same pairs. A text without a match
 * gives an empty optional and leaves the fallback to the caller.
 */
#include "core/store/QNSyncJournalEntry.h"

#include "core/model/EnumText.h"

namespace {

constexpr EnumTexts<QNJournalOperation, 3> kOperationTexts{{{
    {QNJournalOperation::upload, "upload"},
    {QNJournalOperation::download, "download"},
    {QNJournalOperation::delete_, "delete"},
}}};

// "inProgress", "completed" and "failed" also stand literally in the SQL of QNSyncJournalManager,
// so a changed text here has to change there and in stored rows too.
constexpr EnumTexts<QNJournalStatus, 4> kStatusTexts{{{
    {QNJournalStatus::pending, "pending"},
    {QNJournalStatus::inProgress, "inProgress"},
    {QNJournalStatus::completed, "completed"},
    {QNJournalStatus::failed, "failed"},
}}};

}  // namespace

std::string_view toText(QNJournalOperation operation) {
    return kOperationTexts.text(operation);
}

std::optional<QNJournalOperation> journalOperationFromText(std::string_view text) {
    return kOperationTexts.value(text);
}

std::string_view toText(QNJournalStatus status) {
    return kStatusTexts.text(status);
}

std::optional<QNJournalStatus> journalStatusFromText(std::string_view text) {
    return kStatusTexts.value(text);
}
