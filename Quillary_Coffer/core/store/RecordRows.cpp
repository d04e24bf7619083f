#include "core/store/RecordRows.h"

#include "platform/Dates.h"

namespace qn::rows {
namespace {

[[noreturn]] void decodingError(std::string_view column, std::string_view problem) {
    throw QNError(kDecodingErrorDomain, -1,
                  "Cannot read column " + std::string(column) + ": " + std::string(problem));
}

std::string requiredText(sqlite::Statement& s, const char* column) {
    const int i = s.columnIndex(column);
    if (s.isNull(i))
        decodingError(column, "NULL");
    return s.text(i);
}

std::optional<std::string> optionalText(sqlite::Statement& s, const char* column) {
    const int i = s.columnIndex(column);
    return s.isNull(i) ? std::nullopt : std::optional(s.text(i));
}

std::optional<int64_t> optionalInt(sqlite::Statement& s, const char* column) {
    const int i = s.columnIndex(column);
    return s.isNull(i) ? std::nullopt : std::optional(s.int64(i));
}

TimePoint dateFromText(const std::string& text, const char* column) {
    const auto t = dates::parseDatabase(text);
    if (!t)
        decodingError(column, "not a date: " + text);
    return *t;
}

std::optional<TimePoint> optionalDate(sqlite::Statement& s, const char* column) {
    const auto text = optionalText(s, column);
    return text ? std::optional(dateFromText(*text, column)) : std::nullopt;
}

int64_t nanosSince1970(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

void bindFileRecord(sqlite::Statement& s, const QNFileRecord& r) {
    s.bind(1, r.id)
        .bind(2, r.remoteId)
        .bind(3, std::string_view(r.path))
        .bind(4, std::string_view(dates::formatDatabase(r.lastModified)))
        .bind(5, std::string_view(r.hash))
        .bind(6, r.lastSyncedHash)
        .bind(7, r.inode)
        .bind(8, r.fileSize)
        .bind(9, toText(r.status))
        .bind(10, r.failureCount)
        .bind(11, r.device)
        .bind(12, r.birthTime ? std::optional(nanosSince1970(*r.birthTime)) : std::nullopt);
}

QNFileRecord readFileRecord(sqlite::Statement& s) {
    QNFileRecord r;
    r.id = optionalInt(s, "id");
    r.remoteId = optionalText(s, "remoteId");
    r.path = requiredText(s, "path");
    r.lastModified = dateFromText(requiredText(s, "lastModified"), "lastModified");
    r.hash = requiredText(s, "hash");
    r.lastSyncedHash = optionalText(s, "lastSyncedHash");
    r.inode = optionalInt(s, "inode");
    r.fileSize = optionalInt(s, "fileSize");
    r.status = fileStatusFromText(requiredText(s, "status")).value_or(QNFileStatus::pendingUpload);
    r.failureCount = optionalInt(s, "failureCount").value_or(0);
    r.device = optionalInt(s, "device");
    if (const auto nanos = optionalInt(s, "birthTime"))
        r.birthTime = TimePoint(
            std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(*nanos)));
    return r;
}

void bindJournalEntry(sqlite::Statement& s, const QNSyncJournalEntry& e) {
    std::optional<std::string> completed;
    if (e.completedAt)
        completed = dates::formatDatabase(*e.completedAt);
    s.bind(1, e.id)
        .bind(2, toText(e.operationType))
        .bind(3, std::string_view(e.filePath))
        .bind(4, e.remoteId)
        .bind(5, toText(e.status))
        .bind(6, e.errorMessage)
        .bind(7, std::string_view(dates::formatDatabase(e.startedAt)))
        .bind(8, completed);
}

QNSyncJournalEntry readJournalEntry(sqlite::Statement& s) {
    QNSyncJournalEntry e;
    e.id = optionalInt(s, "id");
    e.operationType = journalOperationFromText(requiredText(s, "operationType"))
                          .value_or(QNJournalOperation::download);
    e.filePath = requiredText(s, "filePath");
    e.remoteId = optionalText(s, "remoteId");
    e.status = journalStatusFromText(requiredText(s, "status")).value_or(QNJournalStatus::pending);
    e.errorMessage = optionalText(s, "errorMessage");
    e.startedAt = dateFromText(requiredText(s, "startedAt"), "startedAt");
    e.completedAt = optionalDate(s, "completedAt");
    return e;
}

}  // namespace qn::rows
