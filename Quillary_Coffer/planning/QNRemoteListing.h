#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/CofferDocument.h"

// The cloud listing as planning uses it. Pure functions; thread-safe.

// The listing without deleted and trashed documents and with one document per
// id. A document is dropped when its `deletedAt` is non-empty or its status,
// lower-cased, is exactly "trashed" or "deleted". Of several documents with one
// id the newest by lastModifiedDate() wins; on equal dates the one listed first.
// The result keeps listing order (each id where it first appears), so that
// plans are reproducible.
std::vector<CofferDocument> deduplicateRemoteDocs(const std::vector<CofferDocument>& documents);

namespace qn::planning {

// A document of the de-duplicated listing, as planning walks it: the document
// (in the listing it was taken from, which must outlive this) and its place
// in the sync folder (computeExpectedLocalPath).
struct ListedDocument {
    const CofferDocument* doc;
    std::string expectedPath;
};

// deduplicateRemoteDocs without copying the documents, each with its place.
std::vector<ListedDocument> listedDocuments(const std::vector<CofferDocument>& documents,
                                            const std::filesystem::path& syncFolder);

// The listed documents by their place (NFC). Documents whose place is not
// inside `syncRoot` are not entered; of two documents with one place the later
// one holds it.
// The listing's counts as each strategy logs them under its tag:
// "{tag} Received {n} remote documents for processing", "{tag} After
// deduplication: {m} unique remote documents", and a warning with the
// difference when documents were dropped.
void logListingCounts(std::string_view tag, size_t received, size_t unique);

using RemoteMapByPath = std::unordered_map<std::string_view, const CofferDocument*>;
RemoteMapByPath mapByExpectedPath(const std::vector<ListedDocument>& listed,
                                  const std::string& syncRoot);

}  // namespace qn::planning
