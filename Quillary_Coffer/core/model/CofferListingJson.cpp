#include "core/model/CofferListingJson.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace qn::listing_json {

namespace {

using json = nlohmann::json;

// The members of a document object, as CofferDocument::fromJson reads them.
enum class Member {
    id,
    createdAt,
    updatedAt,
    name,
    title,
    status,
    objectType,
    fileSize,
    size,
    deletedAt,
    md5,
    parentId,
    fullPath,
    otherText,  // optional texts that are checked but not kept
    textList,   // "tags", "validationErrors"
    sharedWith,
    children,  // "children", "documents": their presence alone matters here
    unknown,
};

Member memberOf(std::string_view key) {
    struct Known {
        std::string_view key;
        Member member;
    };
    static constexpr Known kKnown[] = {
        {"id", Member::id},
        {"createdAt", Member::createdAt},
        {"updatedAt", Member::updatedAt},
        {"name", Member::name},
        {"title", Member::title},
        {"status", Member::status},
        {"objectType", Member::objectType},
        {"fileSize", Member::fileSize},
        {"size", Member::size},
        {"deletedAt", Member::deletedAt},
        {"md5", Member::md5},
        {"parentId", Member::parentId},
        {"fullPath", Member::fullPath},
        {"userId", Member::otherText},
        {"tenantId", Member::otherText},
        {"objectKey", Member::otherText},
        {"cofferType", Member::otherText},
        {"uploadUrl", Member::otherText},
        {"downloadUrl", Member::otherText},
        {"contentHash", Member::otherText},
        {"proposedVersionId", Member::otherText},
        {"tags", Member::textList},
        {"validationErrors", Member::textList},
        {"sharedWith", Member::sharedWith},
        {"children", Member::children},
        {"documents", Member::children},
    };
    for (const auto& known : kKnown) {
        if (known.key == key)
            return known.member;
    }
    return Member::unknown;
}

// A text member that may be absent: its last occurrence.
struct Text {
    enum class State { absent, text, other } state = State::absent;
    std::string value;

    void set(const std::string& text) {
        state = State::text;
        value.assign(text);
    }
    bool isText() const { return state == State::text; }
    std::optional<std::string_view> view() const {
        return isText() ? std::optional<std::string_view>(value) : std::nullopt;
    }
};

// One document object being read; reused from one document to the next.
struct DocumentDraft {
    Text id, createdAt, updatedAt, name, title, status, objectType;
    Text deletedAt, md5, parentId, fullPath;
    std::optional<int64_t> fileSize;  // a whole number that fits
    bool sizeSeen = false;
    bool projectHint = false;  // "children", "documents" or "title" present

    void reset() {
        for (Text* text : {&id, &createdAt, &updatedAt, &name, &title, &status, &objectType,
                           &deletedAt, &md5, &parentId, &fullPath})
            text->state = Text::State::absent;
        fileSize.reset();
        sizeSeen = false;
        projectHint = false;
    }

    // Appends the document as CofferDocument::fromJson reads it; false when
    // that reading would fail or needs what this reader does not follow.
    bool appendTo(CofferListing& listing) {
        if (!id.isText() || !createdAt.isText() || !updatedAt.isText())
            return false;
        if (!fileSize && sizeSeen)
            return false;  // the size would come from "size"
        std::string_view typeText = objectType.isText() ? std::string_view(objectType.value)
                                    : projectHint       ? std::string_view("project")
                                                        : std::string_view("document");
        std::string_view nameText = name.isText()    ? std::string_view(name.value)
                                    : title.isText() ? std::string_view(title.value)
                                                     : std::string_view("Untitled");
        std::string_view statusText =
            status.state == Text::State::absent ? std::string_view("UNKNOWN") : status.value;
        listing.append({id.value, nameText, statusText, typeText, createdAt.value, updatedAt.value,
                        deletedAt.view(), md5.view(), parentId.view(), fullPath.view(),
                        fileSize.value_or(0)});
        return true;
    }
};

// What a value read in some place is for.
enum class Frame {
    listingBody,
    projectBody,
    documentList,  // "data", or "children" read as documents
    childList,     // "children" before its first element says which kind
    idList,        // "children" read as ids
    document,
    textList,
    sharedList,
    sharedEntry,
    skipped,  // a value nobody reads: only its end is looked for
};

// The SAX reader of both bodies. Every callback returns false to give up:
// the body is then read by the general decoders.
class Reader {
  public:
    explicit Reader(Frame body) : body_(body) {}

    std::optional<ListingBody> listing() {
        if (!dataSeen_ || !total_)
            return std::nullopt;
        return ListingBody{std::move(documents_), *total_};
    }

    std::optional<ProjectBody> project() {
        if (!projectIdSeen_)
            return std::nullopt;
        ProjectBody result;
        result.total = total_;
        if (childrenKind_ == Frame::documentList)
            result.children = std::move(documents_);
        else if (childrenKind_ == Frame::idList)
            result.childIds = std::move(childIds_);
        return result;
    }

    // Scalars.
    bool null() { return scalar(Scalar::null); }
    bool boolean(bool) { return scalar(Scalar::other); }
    bool number_integer(json::number_integer_t value) {
        integer_ = value;
        return scalar(Scalar::integer);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return scalar(Scalar::other);
        integer_ = static_cast<int64_t>(value);
        return scalar(Scalar::integer);
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        // A whole number written with a fraction reads as an integer in the
        // general decoders: left to them.
        return scalar(Scalar::fraction);
    }
    bool string(json::string_t& value) {
        text_ = &value;
        return scalar(Scalar::text);
    }
    bool binary(json::binary_t&) { return false; }

    // Containers.
    bool start_object(std::size_t) { return open(Container::object); }
    bool start_array(std::size_t) { return open(Container::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& key) {
        if (frames_.back() == Frame::skipped)
            return true;
        key_ = key;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    enum class Scalar { null, integer, fraction, text, other };
    enum class Container { object, array };

    bool scalar(Scalar kind) {
        if (frames_.empty())
            return false;  // the body is no object
        switch (frames_.back()) {
            case Frame::skipped:
                return true;
            case Frame::listingBody:
                return listingMember(kind);
            case Frame::projectBody:
                return projectMember(kind);
            case Frame::document:
                return documentMember(kind);
            case Frame::textList:
                return kind == Scalar::text;
            case Frame::sharedEntry:
                return sharedMember(kind);
            case Frame::childList:
            case Frame::idList:
                if (kind != Scalar::text)
                    return false;
                frames_.back() = Frame::idList;
                childIds_.push_back(*text_);
                return true;
            case Frame::documentList:
            case Frame::sharedList:
                return false;  // elements must be objects
        }
        return false;
    }

    bool listingMember(Scalar kind) {
        if (key_ == "total")
            return readTotal(kind, false);
        return key_ != "data";  // "data" must be an array; others are not read
    }

    bool projectMember(Scalar kind) {
        if (key_ == "id") {
            projectIdSeen_ = kind == Scalar::text;
            return projectIdSeen_;
        }
        if (key_ == "total")
            return readTotal(kind, true);
        if (key_ == "children")
            return kind == Scalar::null && childrenKind_ == Frame::skipped;
        return true;
    }

    bool readTotal(Scalar kind, bool nullable) {
        if (kind == Scalar::integer) {
            total_ = integer_;
            return true;
        }
        if (kind == Scalar::null && nullable) {
            total_.reset();
            return true;
        }
        return false;
    }

    bool documentMember(Scalar kind) {
        DocumentDraft& doc = draft_;
        switch (memberOf(key_)) {
            case Member::id:
                return setText(doc.id, kind, false);
            case Member::createdAt:
                return setText(doc.createdAt, kind, false);
            case Member::updatedAt:
                return setText(doc.updatedAt, kind, false);
            case Member::name:
                return setTextOrOther(doc.name, kind);
            case Member::title:
                doc.projectHint = true;
                return setTextOrOther(doc.title, kind);
            case Member::objectType:
                return setTextOrOther(doc.objectType, kind);
            case Member::status:
                return setStatus(kind);
            case Member::fileSize:
                if (kind == Scalar::fraction)
                    return false;
                doc.fileSize = kind == Scalar::integer ? std::optional(integer_) : std::nullopt;
                return true;
            case Member::size:
                doc.sizeSeen = true;
                return true;
            case Member::deletedAt:
                return setText(doc.deletedAt, kind, true);
            case Member::md5:
                return setText(doc.md5, kind, true);
            case Member::parentId:
                return setText(doc.parentId, kind, true);
            case Member::fullPath:
                return setText(doc.fullPath, kind, true);
            case Member::otherText:
                return kind == Scalar::text || kind == Scalar::null;
            case Member::textList:
            case Member::sharedWith:
                return kind == Scalar::null;
            case Member::children:
                doc.projectHint = true;
                return true;
            case Member::unknown:
                return true;
        }
        return false;
    }

    // A text member: text, or null where the member is optional (absent).
    bool setText(Text& field, Scalar kind, bool optional) {
        if (kind == Scalar::text) {
            field.set(*text_);
            return true;
        }
        if (kind == Scalar::null && optional) {
            field.state = Text::State::absent;
            return true;
        }
        return false;
    }

    // A text member whose other values are read as "not a text", not as a failure.
    bool setTextOrOther(Text& field, Scalar kind) {
        if (kind == Scalar::text)
            field.set(*text_);
        else
            field.state = Text::State::other;
        return true;
    }

    bool setStatus(Scalar kind) {
        Text& status = draft_.status;
        switch (kind) {
            case Scalar::text:
                status.set(*text_);
                return true;
            case Scalar::integer:
                status.state = Text::State::text;
                status.value = "STATUS_" + std::to_string(integer_);
                return true;
            case Scalar::fraction:
                return false;
            case Scalar::null:
            case Scalar::other:
                status.state = Text::State::text;
                status.value = "UNKNOWN";
                return true;
        }
        return false;
    }

    bool sharedMember(Scalar kind) {
        if (key_ == "permission" || key_ == "shareId" || key_ == "userId")
            return kind == Scalar::text || kind == Scalar::null;
        return true;
    }

    bool open(Container container) {
        if (frames_.empty()) {
            if (container != Container::object)
                return false;
            frames_.push_back(body_);
            return true;
        }
        const auto push = [&](Frame frame) {
            frames_.push_back(frame);
            return true;
        };
        const bool object = container == Container::object;
        switch (frames_.back()) {
            case Frame::skipped:
                return push(Frame::skipped);
            case Frame::listingBody:
                if (key_ == "total")
                    return false;
                if (key_ != "data")
                    return push(Frame::skipped);
                if (object || dataSeen_)
                    return false;
                dataSeen_ = true;
                return push(Frame::documentList);
            case Frame::projectBody:
                if (key_ == "id" || key_ == "total")
                    return false;
                if (key_ != "children")
                    return push(Frame::skipped);
                if (object || childrenKind_ != Frame::skipped)
                    return false;
                childrenKind_ = Frame::documentList;  // an empty list reads as documents
                return push(Frame::childList);
            case Frame::childList:
            case Frame::documentList:
                if (!object)
                    return false;
                frames_.back() = Frame::documentList;
                draft_.reset();
                return push(Frame::document);
            case Frame::idList:
            case Frame::textList:
                return false;
            case Frame::sharedList:
                return object && push(Frame::sharedEntry);
            case Frame::sharedEntry:
                return !sharedTextKey() && push(Frame::skipped);
            case Frame::document:
                return documentContainer(object);
        }
        return false;
    }

    bool sharedTextKey() const {
        return key_ == "permission" || key_ == "shareId" || key_ == "userId";
    }

    // An object or array as a document's member.
    bool documentContainer(bool object) {
        DocumentDraft& doc = draft_;
        switch (memberOf(key_)) {
            case Member::id:
            case Member::createdAt:
            case Member::updatedAt:
            case Member::deletedAt:
            case Member::md5:
            case Member::parentId:
            case Member::fullPath:
            case Member::otherText:
                return false;
            case Member::name:
                doc.name.state = Text::State::other;
                break;
            case Member::title:
                doc.projectHint = true;
                doc.title.state = Text::State::other;
                break;
            case Member::objectType:
                doc.objectType.state = Text::State::other;
                break;
            case Member::status:
                setStatus(Scalar::other);
                break;
            case Member::fileSize:
                doc.fileSize.reset();
                break;
            case Member::size:
                doc.sizeSeen = true;
                break;
            case Member::children:
                doc.projectHint = true;
                break;
            case Member::textList:
                if (object)
                    return false;
                frames_.push_back(Frame::textList);
                return true;
            case Member::sharedWith:
                if (object)
                    return false;
                frames_.push_back(Frame::sharedList);
                return true;
            case Member::unknown:
                break;
        }
        frames_.push_back(Frame::skipped);
        return true;
    }

    bool close() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame == Frame::document)
            return draft_.appendTo(documents_);
        if (frame == Frame::idList)
            childrenKind_ = Frame::idList;
        return true;
    }

    const Frame body_;
    std::vector<Frame> frames_;
    std::string key_;
    const json::string_t* text_ = nullptr;
    int64_t integer_ = 0;
    DocumentDraft draft_;

    CofferListing documents_;
    std::vector<std::string> childIds_;
    std::optional<int64_t> total_;
    bool dataSeen_ = false;
    bool projectIdSeen_ = false;
    Frame childrenKind_ = Frame::skipped;  // skipped: "children" not seen
};

bool parse(std::string_view body, Reader& reader) {
    try {
        return json::sax_parse(body.begin(), body.end(), &reader);
    } catch (const json::exception&) {
        return false;
    }
}

}  // namespace

std::optional<ListingBody> readListingBody(std::string_view body) {
    Reader reader(Frame::listingBody);
    if (!parse(body, reader))
        return std::nullopt;
    return reader.listing();
}

std::optional<ProjectBody> readProjectBody(std::string_view body) {
    Reader reader(Frame::projectBody);
    if (!parse(body, reader))
        return std::nullopt;
    return reader.project();
}

}  // namespace qn::listing_json
