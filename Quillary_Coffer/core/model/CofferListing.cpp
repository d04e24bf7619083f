/*
 * Stores each item's ten texts end to end in shared string buffers, with a small Entry per item
 * that records where they lie. Adding goes through append(), which finds room, copies the texts
 * and then records the entry; Item finds them again by slicing the buffer at the recorded offsets.
 * takeTexts() and appendTaken() join listings without copying text: the buffers move first, then
 * entries are copied with their buffer number shifted.
 */
#include "core/model/CofferListing.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "platform/Dates.h"

namespace {

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Assigning into a string that already exists lets it reuse its allocation when one document is
// filled repeatedly.
void assign(std::optional<std::string>& to, std::optional<std::string_view> text) {
    if (!text)
        to.reset();
    else if (to)
        to->assign(*text);
    else
        to.emplace(*text);
}

}  // namespace

// A field begins where the one before it ends. With id "a1" and name "Plan", ends[0] is 2 and
// ends[1] is 6, so the name is the 4 bytes from start + 2.
std::string_view CofferListing::Item::text(size_t field) const {
    const Entry& entry = listing_->entries_[index_];
    const uint32_t begin = field == 0 ? 0 : entry.ends[field - 1];
    return std::string_view(listing_->buffers_[entry.buffer])
        .substr(entry.start + begin, entry.ends[field] - begin);
}

std::optional<std::string_view> CofferListing::Item::optionalText(size_t field) const {
    // The bit separates an absent text from an empty one, since both have zero length. append()
    // sets bits only from kDeletedAt onwards, so this must not be asked about the required fields.
    if ((listing_->entries_[index_].present & (1u << field)) == 0)
        return std::nullopt;
    return text(field);
}

int64_t CofferListing::Item::fileSize() const {
    return listing_->entries_[index_].fileSize;
}

qn::TimePoint CofferListing::Item::lastModifiedDate() const {
    if (auto updated = qn::dates::parseRfc3339(updatedAt()))
        return *updated;
    if (auto created = qn::dates::parseRfc3339(createdAt()))
        return *created;
    return distantPast();
}

CofferListing::Fields CofferListing::Item::fields() const {
    // Positional initialisation: the order must follow the members of Fields. The views point into
    // the listing's buffers and last no longer than they do.
    return {id(),        name(), status(),   objectType(), createdAt(), updatedAt(),
            deletedAt(), md5(),  parentId(), fullPath(),   fileSize()};
}

CofferDocument CofferListing::Item::document() const {
    CofferDocument doc;
    assignTo(doc);
    return doc;
}

// An absent optional clears the one in `doc`, so nothing of these fields remains from an item
// written there earlier.
void CofferListing::Item::assignTo(CofferDocument& doc) const {
    doc.id.assign(id());
    doc.name.assign(name());
    doc.status.assign(status());
    doc.objectType.assign(objectType());
    doc.createdAt.assign(createdAt());
    doc.updatedAt.assign(updatedAt());
    assign(doc.deletedAt, deletedAt());
    assign(doc.md5, md5());
    assign(doc.parentId, parentId());
    assign(doc.fullPath, fullPath());
    doc.fileSize = fileSize();
}

CofferListing::CofferListing(const std::vector<CofferDocument>& documents) {
    entries_.reserve(documents.size());
    for (const auto& doc : documents)
        push_back(doc);
}

CofferListing::CofferListing(std::initializer_list<CofferDocument> documents) {
    entries_.reserve(documents.size());
    for (const auto& doc : documents)
        push_back(doc);
}

CofferListing::operator std::vector<CofferDocument>() const {
    std::vector<CofferDocument> documents;
    documents.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        documents.push_back(item(i).document());
    return documents;
}

void CofferListing::push_back(const CofferDocument& doc) {
    append({doc.id, doc.name, doc.status, doc.objectType, doc.createdAt, doc.updatedAt,
            viewOf(doc.deletedAt), viewOf(doc.md5), viewOf(doc.parentId), viewOf(doc.fullPath),
            doc.fileSize});
}

namespace {

// Buffers are made with at least this much room: few enough for a whole tree,
// small enough for a page.
constexpr size_t kBufferRoom = 16 * 1024;
// Any buffer is larger than a string keeps inside itself, so that its texts
// live on the heap and stay put when the list of buffers grows.
constexpr size_t kSmallestBuffer = 64;

}  // namespace

// Looks only at the last buffer; room left in earlier ones stays unused. At least one buffer
// exists afterwards, even for 0 bytes, so append() may take the last index.
std::string& CofferListing::room(size_t bytes, size_t atLeast) {
    if (buffers_.empty() || buffers_.back().capacity() - buffers_.back().size() < bytes) {
        if (buffers_.size() >= std::numeric_limits<uint32_t>::max())
            throw std::length_error("a cloud listing of too many buffers");
        // The larger figure wins: from append(), 300 bytes of text get a buffer of 16,384, while
        // 20,000 bytes get one of 20,000.
        buffers_.emplace_back().reserve(std::max(bytes, atLeast));
    }
    return buffers_.back();
}

void CofferListing::append(const Fields& fields) {
    // The order must match the field enum, because the loop below uses the position here as the
    // field number for both `ends` and `present`.
    const std::optional<std::string_view> texts[kFieldCount] = {
        fields.id,        fields.name,      fields.status, fields.objectType, fields.createdAt,
        fields.updatedAt, fields.deletedAt, fields.md5,    fields.parentId,   fields.fullPath};
    size_t bytes = 0;
    for (const auto& text : texts)
        bytes += text ? text->size() : 0;
    // Checked before anything is written: `ends` holds 32-bit offsets, and the sum fitting
    // guarantees that every partial length fits too.
    if (bytes > std::numeric_limits<uint32_t>::max())
        throw std::length_error("a cloud item of more than 4 GiB of text");
    // A buffer never grows beyond its room: texts read from this listing
    // itself stay where they are while they are copied.
    std::string& buffer = room(bytes, kBufferRoom);
    Entry entry;
    entry.buffer = static_cast<uint32_t>(buffers_.size() - 1);
    entry.start = static_cast<uint32_t>(buffer.size());
    entry.fileSize = fields.fileSize;
    uint32_t length = 0;
    for (size_t field = 0; field < kFieldCount; ++field) {
        if (texts[field]) {
            buffer.append(*texts[field]);
            length += static_cast<uint32_t>(texts[field]->size());
            if (field >= kDeletedAt)
                entry.present |= static_cast<uint16_t>(1u << field);
        }
        // Written for absent fields as well: repeating the previous end gives them zero length and
        // keeps the next field's beginning right.
        entry.ends[field] = length;
    }
    textBytes_ += bytes;
    entries_.push_back(entry);
}

void CofferListing::reserve(size_t items, size_t textBytes) {
    // Counts from the items already held, since vector::reserve takes a total and not an addition.
    entries_.reserve(entries_.size() + items);
    // Exactly the room asked for: a listing kept for long (a folder's, moved
    // whole into the tree) holds no more than its texts need.
    if (textBytes > 0)
        room(textBytes, std::max(textBytes, kSmallestBuffer));
}

size_t CofferListing::takeTexts(CofferListing& from) {
    // The first moved buffer will land at this index. The limit is tested before any move, so a
    // refusal leaves both listings as they were.
    const size_t taken = buffers_.size();
    if (taken + from.buffers_.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("a cloud listing of too many buffers");
    std::move(from.buffers_.begin(), from.buffers_.end(), std::back_inserter(buffers_));
    from.buffers_.clear();
    // All the moved text is counted here once, which is why appendTaken() leaves the total alone
    // even when an item is appended twice or not at all.
    textBytes_ += from.textBytes_;
    from.textBytes_ = 0;
    return taken;
}

void CofferListing::appendTaken(const CofferListing& from, size_t index, size_t taken) {
    Entry entry = from.entries_[index];
    // Only the buffer number changes: with 3 buffers here before the move, the source's buffer 1
    // is now 4. Offsets are relative to the buffer and stay valid.
    entry.buffer += static_cast<uint32_t>(taken);
    entries_.push_back(entry);
}
