#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/CofferDocument.h"
#include "platform/Clock.h"

// A listing of cloud items held compactly: for every item only the fields the
// agent reads of a listed item (id, name, status, object type, creation,
// update and deletion times, MD5, parent id, full path and size), their texts
// side by side in a few large buffers that never move once written. A whole
// cloud tree of 100,000 items takes a few hundred bytes per item, whereas as
// CofferDocument values it takes several kilobytes.
//
// An item reads as a CofferDocument (operator[], iteration, the conversion to
// a vector): the kept fields as they were, the others at their defaults. Item
// views (item()) read the kept fields without copying them; a view is valid
// until the listing is changed or destroyed.
//
// A plain value; copies are independent. Not thread-safe for writes.
class CofferListing {
  public:
    // The kept fields of one item, as texts to copy in.
    struct Fields {
        std::string_view id;
        std::string_view name;
        std::string_view status;
        std::string_view objectType;
        std::string_view createdAt;
        std::string_view updatedAt;
        std::optional<std::string_view> deletedAt;
        std::optional<std::string_view> md5;
        std::optional<std::string_view> parentId;
        std::optional<std::string_view> fullPath;
        int64_t fileSize = 0;
    };

    // One item, read in place.
    class Item {
      public:
        std::string_view id() const { return text(kId); }
        std::string_view name() const { return text(kName); }
        std::string_view status() const { return text(kStatus); }
        std::string_view objectType() const { return text(kObjectType); }
        std::string_view createdAt() const { return text(kCreatedAt); }
        std::string_view updatedAt() const { return text(kUpdatedAt); }
        std::optional<std::string_view> deletedAt() const { return optionalText(kDeletedAt); }
        std::optional<std::string_view> md5() const { return optionalText(kMd5); }
        std::optional<std::string_view> parentId() const { return optionalText(kParentId); }
        std::optional<std::string_view> fullPath() const { return optionalText(kFullPath); }
        int64_t fileSize() const;
        size_t index() const { return index_; }

        // As CofferDocument::lastModifiedDate and awaitsContent.
        qn::TimePoint lastModifiedDate() const;
        bool awaitsContent() const { return ::awaitsContent(status(), objectType()); }
        Fields fields() const;
        CofferDocument document() const;
        // Writes the kept fields into `doc`, reusing its room; the others are
        // left as they are.
        void assignTo(CofferDocument& doc) const;

      private:
        friend class CofferListing;
        Item(const CofferListing& listing, size_t index) : listing_(&listing), index_(index) {}
        std::string_view text(size_t field) const;
        std::optional<std::string_view> optionalText(size_t field) const;

        const CofferListing* listing_;
        size_t index_;
    };

    // Iterates the items as CofferDocument values.
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CofferDocument;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CofferDocument;

        iterator(const CofferListing* listing, size_t index) : listing_(listing), index_(index) {}
        CofferDocument operator*() const { return (*listing_)[index_]; }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

      private:
        const CofferListing* listing_;
        size_t index_;
    };

    CofferListing() = default;
    // The documents' kept fields, in order.
    CofferListing(const std::vector<CofferDocument>& documents);  // NOLINT: a listing's value
    CofferListing(std::initializer_list<CofferDocument> documents);
    // Every item as a document, in order.
    operator std::vector<CofferDocument>() const;  // NOLINT: a listing's value

    size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    Item item(size_t index) const { return Item(*this, index); }
    CofferDocument operator[](size_t index) const { return item(index).document(); }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    void push_back(const CofferDocument& document);
    // Appends a copy of the fields; they may be read from this listing itself.
    void append(const Fields& fields);
    // Makes room for `items` more items holding `textBytes` more bytes of text.
    void reserve(size_t items, size_t textBytes);
    // The bytes of text the items hold.
    size_t textBytes() const noexcept { return textBytes_; }

    // Moves the texts of `from` into this listing without copying them, so
    // that its items can be appended with appendTaken() in any order, each
    // any number of times. `from` keeps its items but no text: afterwards it
    // may be read through appendTaken() only. Gives where its texts went.
    size_t takeTexts(CofferListing& from);
    // Appends item `index` of `from`, whose texts takeTexts() moved to `taken`.
    void appendTaken(const CofferListing& from, size_t index, size_t taken);

  private:
    enum : size_t {
        kId,
        kName,
        kStatus,
        kObjectType,
        kCreatedAt,
        kUpdatedAt,
        kDeletedAt,
        kMd5,
        kParentId,
        kFullPath,
        kFieldCount
    };
    // One item: the buffer and place where its texts begin, where each ends
    // (relative to that start), which optional ones are present, and its size.
    struct Entry {
        uint32_t buffer = 0;
        uint32_t start = 0;
        uint32_t ends[kFieldCount] = {};
        uint16_t present = 0;
        int64_t fileSize = 0;
    };
    // Where the next text goes: a buffer with room for `bytes` more; a new
    // one is made with room for at least `atLeast`.
    std::string& room(size_t bytes, size_t atLeast);

    std::vector<Entry> entries_;
    // Text buffers; one is never grown beyond the room it was made with, so
    // texts never move.
    std::vector<std::string> buffers_;
    size_t textBytes_ = 0;
};
