/*
 * Translates QNFileRecord and QNSyncJournalEntry to and from statement rows. Binding goes by
 * position, so the order of the bind calls must match the column lists in the header; reading goes
 * by name through Row, which turns NULL or malformed required values into decoding errors. A
 * reader expects a statement whose last step returned a row, and leaves it on that row.
 */
#include "core/store/RecordRows.h"

#include "platform/Dates.h"

namespace qn::rows {
namespace {

[[noreturn]] void decodingError(std::string_view column, std::string_view problem) {
    throw QNError(kDecodingErrorDomain, -1,
                  "Cannot read column " + std::string(column) + ": " + std::string(problem));
}

// The columns of the current row, by name. The reads below follow the order
// of the select lists, so each name is looked for first where the previous
// one ended.
class Row {
  public:
    explicit Row(sqlite::Statement& statement) : s_(statement) {}

    // Remembers the column after the one just found as the next guess. Reading id and then
    // remoteId from kFileRecordColumns asks with the hints 0 and 1, and both match at once; a
    // column out of order is still found, by a full search.
    int index(std::string_view column) {
        const int i = s_.columnIndex(column, next_);
        next_ = i + 1;
        return i;
    }

    // Returns a view into the statement's current row, so the caller has to copy or parse it
    // before the statement steps or resets.
    std::string_view requiredText(std::string_view column) {
        const int i = index(column);
        if (s_.isNull(i))
            decodingError(column, "NULL");
        return s_.textView(i);
    }

    std::optional<std::string> optionalText(std::string_view column) {
        const int i = index(column);
        return s_.isNull(i) ? std::nullopt : std::optional(s_.text(i));
    }

    std::optional<int64_t> optionalInt(std::string_view column) {
        const int i = index(column);
        return s_.isNull(i) ? std::nullopt : std::optional(s_.int64(i));
    }

    TimePoint requiredDate(std::string_view column) {
        return dateFromText(requiredText(column), column);
    }

    std::optional<TimePoint> optionalDate(std::string_view column) {
        const int i = index(column);
        if (s_.isNull(i))
            return std::nullopt;
        return dateFromText(s_.textView(i), column);
    }

  private:
    static TimePoint dateFromText(std::string_view text, std::string_view column) {
        const auto t = dates::parseDatabase(text);
        if (!t)
            decodingError(column, "not a date: " + std::string(text));
        return *t;
    }

    sqlite::Statement& s_;
    int next_ = 0;
};

int64_t nanosSince1970(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

// The strings from formatDatabase live only until the end of this chain of calls, which is enough
// because bind makes SQLite copy the text.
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
    Row row(s);
    QNFileRecord r;
    r.id = row.optionalInt("id");
    r.remoteId = row.optionalText("remoteId");
    r.path = row.requiredText("path");
    r.lastModified = row.requiredDate("lastModified");
    r.hash = row.requiredText("hash");
    r.lastSyncedHash = row.optionalText("lastSyncedHash");
    r.inode = row.optionalInt("inode");
    r.fileSize = row.optionalInt("fileSize");
    // Only an unknown text falls back; a NULL status has already raised in requiredText.
    r.status = fileStatusFromText(row.requiredText("status")).value_or(QNFileStatus::pendingUpload);
    r.failureCount = row.optionalInt("failureCount").value_or(0);
    r.device = row.optionalInt("device");
    // birthTime is an integer count, so it bypasses the date parser and is converted back to the
    // clock's own duration. A NULL leaves it absent.
    if (const auto nanos = row.optionalInt("birthTime"))
        r.birthTime = TimePoint(
            std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(*nanos)));
    return r;
}

void bindJournalEntry(sqlite::Statement& s, const QNSyncJournalEntry& e) {
    // Stays empty for an entry without a completion time, so that position 8 binds NULL.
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
    Row row(s);
    QNSyncJournalEntry e;
    e.id = row.optionalInt("id");
    // The fallback keeps a row with an unfamiliar text readable, so that one such row does not
    // make a whole query such as getUploadEntries raise.
    e.operationType = journalOperationFromText(row.requiredText("operationType"))
                          .value_or(QNJournalOperation::download);
    e.filePath = row.requiredText("filePath");
    e.remoteId = row.optionalText("remoteId");
    e.status = journalStatusFromText(row.requiredText("status")).value_or(QNJournalStatus::pending);
    e.errorMessage = row.optionalText("errorMessage");
    e.startedAt = row.requiredDate("startedAt");
    e.completedAt = row.optionalDate("completedAt");
    return e;
}

}  // namespace qn::rows
