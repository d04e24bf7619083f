/*
 * Remembers, per cloud document, which MD5s were sent and whether the last upload still awaits
 * acceptance. Both sent and accepted go through note, which adds to the hashes but overwrites the
 * flag; settled drops the entry.
 */
#include "transfers/QNSentVersions.h"

#include "platform/Addresses.h"

void QNSentVersions::sent(const std::string& documentId, const std::optional<std::string>& md5) {
    note(documentId, md5, true);
}

void QNSentVersions::accepted(const std::string& documentId,
                              const std::optional<std::string>& md5) {
    note(documentId, md5, false);
}

void QNSentVersions::note(const std::string& documentId, const std::optional<std::string>& md5,
                          bool unaccepted) {
    std::lock_guard lock(mutex_);
    // Creates the entry even when no MD5 is known, so the flag is still recorded.
    Known& known = documents_[documentId];
    if (md5 && !md5->empty())
        known.md5s.insert(qn::addresses::asciiLower(*md5));
    known.unaccepted = unaccepted;
}

void QNSentVersions::settled(const std::string& documentId) {
    std::lock_guard lock(mutex_);
    documents_.erase(documentId);
}

QNSentVersions::Known QNSentVersions::of(const std::string& documentId) const {
    std::lock_guard lock(mutex_);
    const auto found = documents_.find(documentId);
    return found == documents_.end() ? Known{} : found->second;
}
