#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// The contents this computer sent into cloud documents and has not recorded
// as synced yet, by cloud id: so that a document showing one of them, or an
// upload of this computer's that the service has not accepted yet, is never
// taken for another device's version (a save during the upload's poll, a
// retry after an integrity error, a poll that gave up). Kept for the life of
// the transfers; forgotten once the content is recorded as synced.
//
// Thread-safe.
class QNSentVersions {
  public:
    struct Known {
        std::set<std::string> md5s;  // lower case
        bool unaccepted = false;     // a finished upload the service has not accepted yet
    };

    // An upload into `documentId` finished: its content's MD5 when known
    // (none: the file changed while it was sent); not yet accepted.
    void sent(const std::string& documentId, const std::optional<std::string>& md5);
    // The service holds `md5` in the document after an upload of this
    // computer's, and has accepted it.
    void accepted(const std::string& documentId, const std::optional<std::string>& md5);
    // The document's content is recorded as synced: nothing more to keep.
    void settled(const std::string& documentId);
    Known of(const std::string& documentId) const;

  private:
    void note(const std::string& documentId, const std::optional<std::string>& md5,
              bool unaccepted);

    mutable std::mutex mutex_;
    std::map<std::string, Known> documents_;
};
