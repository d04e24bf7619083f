#include "core/model/CofferListing.h"

#include <limits>
#include <stdexcept>

#include "platform/Dates.h"

namespace {

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

void assign(std::optional<std::string>& to, std::optional<std::string_view> text) {
    if (!text)
        to.reset();
    else if (to)
        to->assign(*text);
    else
        to.emplace(*text);
}

}  // namespace

std::string_view CofferListing::Item::text(size_t field) const {
    const Entry& entry = listing_->entries_[index_];
    const uint32_t begin = field == 0 ? 0 : entry.ends[field - 1];
    return std::string_view(listing_->text_).substr(entry.start + begin, entry.ends[field] - begin);
}

std::optional<std::string_view> CofferListing::Item::optionalText(size_t field) const {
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
    return {id(),        name(), status(),   objectType(), createdAt(), updatedAt(),
            deletedAt(), md5(),  parentId(), fullPath(),   fileSize()};
}

CofferDocument CofferListing::Item::document() const {
    CofferDocument doc;
    assignTo(doc);
    return doc;
}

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

void CofferListing::append(const Fields& fields) {
    const std::optional<std::string_view> texts[kFieldCount] = {
        fields.id,        fields.name,      fields.status, fields.objectType, fields.createdAt,
        fields.updatedAt, fields.deletedAt, fields.md5,    fields.parentId,   fields.fullPath};
    size_t bytes = 0;
    bool fromHere = false;
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    for (const auto& text : texts) {
        if (!text)
            continue;
        bytes += text->size();
        fromHere = fromHere || (text->data() >= begin && text->data() < end);
    }
    if (text_.size() + bytes > std::numeric_limits<uint32_t>::max())
        throw std::length_error("a cloud listing of more than 4 GiB of text");
    if (fromHere) {
        // Growing the buffer would move the texts being copied: copy them out first.
        std::string scratch;
        scratch.reserve(bytes);
        std::optional<std::string_view> copies[kFieldCount];
        for (size_t field = 0; field < kFieldCount; ++field) {
            if (texts[field]) {
                copies[field] =
                    std::string_view(scratch.data() + scratch.size(), texts[field]->size());
                scratch.append(*texts[field]);
            }
        }
        append({*copies[kId], *copies[kName], *copies[kStatus], *copies[kObjectType],
                *copies[kCreatedAt], *copies[kUpdatedAt], copies[kDeletedAt], copies[kMd5],
                copies[kParentId], copies[kFullPath], fields.fileSize});
        return;
    }
    Entry entry;
    entry.start = static_cast<uint32_t>(text_.size());
    entry.fileSize = fields.fileSize;
    if (text_.capacity() < text_.size() + bytes)
        text_.reserve(std::max(text_.capacity() * 2, text_.size() + bytes));
    uint32_t length = 0;
    for (size_t field = 0; field < kFieldCount; ++field) {
        if (texts[field]) {
            text_.append(*texts[field]);
            length += static_cast<uint32_t>(texts[field]->size());
            if (field >= kDeletedAt)
                entry.present |= static_cast<uint16_t>(1u << field);
        }
        entry.ends[field] = length;
    }
    entries_.push_back(entry);
}

void CofferListing::reserve(size_t items, size_t textBytes) {
    entries_.reserve(entries_.size() + items);
    text_.reserve(text_.size() + textBytes);
}
