#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/CofferListing.h"

// The cloud listing as planning uses it.

// The listing without deleted and trashed documents and with one document per
// id. A document is dropped when its `deletedAt` is non-empty or its status,
// lower-cased, is exactly "trashed" or "deleted". Of several documents with one
// id the newest by lastModifiedDate() wins; on equal dates the one listed first.
// The result keeps listing order (each id where it first appears), so that
// plans are reproducible. Pure; thread-safe.
std::vector<CofferDocument> deduplicateRemoteDocs(const std::vector<CofferDocument>& documents);

namespace qn::planning {

// The de-duplicated listing (deduplicateRemoteDocs's rule) as planning walks
// it: the kept documents in order, read in place, each with its place in the
// sync folder (computeExpectedLocalPath, computed when asked). Made from a
// CofferListing it refers to that listing, which must outlive it; made from
// documents it holds a compact copy of its own. A few bytes per document.
// Not thread-safe for concurrent first use of an index; otherwise read-only.
class ListedDocuments {
  public:
    ListedDocuments(const CofferListing& listing, std::filesystem::path syncFolder);
    ListedDocuments(const std::vector<CofferDocument>& documents, std::filesystem::path syncFolder);

    size_t size() const noexcept { return kept_.size(); }
    bool empty() const noexcept { return kept_.empty(); }
    // The k-th kept document; its index() is its place in the listing.
    CofferListing::Item doc(size_t k) const { return listing_->item(kept_[k]); }
    std::string expectedPath(size_t k) const;
    // Whether a kept document has this id.
    bool containsId(std::string_view id) const;
    const std::filesystem::path& syncFolder() const { return syncFolder_; }

  private:
    void keep();

    std::shared_ptr<const CofferListing> owned_;
    const CofferListing* listing_;
    std::filesystem::path syncFolder_;
    std::vector<uint32_t> kept_;  // listing index of each kept document, in order
    // (hash of the id, position in kept_), sorted: the kept ids.
    std::vector<std::pair<uint64_t, uint32_t>> ids_;
};

ListedDocuments listedDocuments(const CofferListing& listing,
                                const std::filesystem::path& syncFolder);
ListedDocuments listedDocuments(const std::vector<CofferDocument>& documents,
                                const std::filesystem::path& syncFolder);

// The listing's counts as each strategy logs them under its tag, at debug level:
// "{tag} Received {n} remote documents for processing", "{tag} After
// deduplication: {m} unique remote documents", and a warning with the
// difference when documents were dropped.
void logListingCounts(std::string_view tag, size_t received, size_t unique);

// The listed documents by their place (NFC). Documents whose place is not
// inside `syncRoot` are not entered; of two documents with one place the later
// one holds it. The table is made at the first lookup: most plans never ask.
// Refers to the listed documents, which must outlive it. Not thread-safe.
class RemoteMapByPath {
  public:
    RemoteMapByPath() = default;  // nothing listed
    RemoteMapByPath(const ListedDocuments& listed, std::string syncRoot);

    // The document at the place, or none.
    std::optional<CofferListing::Item> find(const std::string& place) const;

  private:
    const ListedDocuments* listed_ = nullptr;
    std::string syncRoot_;
    mutable std::optional<std::unordered_map<std::string, size_t>> byPlace_;
};

RemoteMapByPath mapByExpectedPath(const ListedDocuments& listed, const std::string& syncRoot);

}  // namespace qn::planning
