#pragma once

#include <filesystem>
#include <string>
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

// The de-duplicated listing indexed by each document's expected local path
// (NFC). Documents whose path leaves the sync folder are not entered; of two
// documents with one path the later one holds it.
using RemoteMapByPath = std::unordered_map<std::string, const CofferDocument*>;
RemoteMapByPath mapByExpectedPath(const std::vector<CofferDocument>& uniqueDocs,
                                  const std::filesystem::path& syncFolder);

}  // namespace qn::planning
