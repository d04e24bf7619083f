/*
 * Turns a listing or project body into compact entries in one walk over a parsed document.
 * readListingBody and readProjectBody call parsed, loop over the root's members and hand arrays of
 * documents to readDocuments, which gives each element a fresh DocumentReader. That reader sorts
 * members through memberOf and kindOf, keeps what it needs in its fields and appends one entry at
 * the end. A failure travels up as false and ends as an empty optional, so a partly filled listing
 * never leaves here. Texts are views into the calling thread's parser and must be used before that
 * thread parses again.
 */
#include "core/model/CofferListingJson.h"

#include <simdjson.h>

#include <limits>

namespace qn::listing_json {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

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
    // Only its presence is noted; the value is never taken.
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

// Finds the key by a linear scan with an exact, case-sensitive compare, so "ID" gives unknown.
// Keys that are handled alike share a member. A new kind of member needs an entry here and a case
// in DocumentReader::member.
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

// A container's view, copied out of the result that holds it: a range-for
// over the result's own value would outlive that result.
simdjson::dom::object objectOf(const element& value) {
    // value_unsafe skips the error check, so the caller must already have seen the type OBJECT.
    return value.get_object().value_unsafe();
}
simdjson::dom::array arrayOf(const element& value) {
    // Likewise valid only after a check for ARRAY.
    return value.get_array().value_unsafe();
}

// A JSON value as the general decoders tell values apart: an integer is a
// number without a fraction that fits a signed 64-bit integer; a number
// written with a fraction (or too large for any integer) is left to them.
enum class Kind { null, integer, fraction, text, other };

// Fills integer only for Kind::integer and text only for Kind::text; otherwise the caller's values
// stay as they were. For example, 12 gives integer, 12.0 gives fraction and 9223372036854775808
// gives other.
Kind kindOf(const element& value, int64_t& integer, std::string_view& text) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return Kind::null;
        case element_type::INT64:
            integer = value.get_int64().value_unsafe();
            return Kind::integer;
        case element_type::UINT64:
            return Kind::other;  // above the signed range: no integer for them
        case element_type::DOUBLE:
            return Kind::fraction;
        case element_type::STRING:
            text = value.get_string().value_unsafe();
            return Kind::text;
        default:
            return Kind::other;  // true, false, arrays and objects
    }
}

// A text member that may be absent: its last occurrence.
struct Text {
    // The state other means that the last occurrence was present without being a text. isText
    // treats it like absent, which lets append move on to its next choice.
    enum class State { absent, text, other } state = State::absent;
    std::string_view value;

    void set(std::string_view text) {
        state = State::text;
        value = text;
    }
    bool isText() const { return state == State::text; }
    // Tests the state and not the value, because a text from an earlier occurrence may still sit
    // in value after the state has changed.
    std::optional<std::string_view> view() const {
        return isText() ? std::optional<std::string_view>(value) : std::nullopt;
    }
};

// One document object as CofferDocument::fromJson reads it; false when that
// reading would fail or needs what this reader does not follow.
class DocumentReader {
  public:
    // Appends only after the last member, because choices such as name over title depend on the
    // whole object and not on member order. The fields are not reset, so one reader serves one
    // document.
    bool read(const element& object, CofferListing& listing) {
        if (object.type() != element_type::OBJECT)
            return false;
        for (const auto field : objectOf(object)) {
            if (!member(field.key, field.value))
                return false;
        }
        return append(listing);
    }

  private:
    bool member(std::string_view key, const element& value) {
        int64_t integer = 0;
        std::string_view text;
        const Kind kind = kindOf(value, integer, text);
        switch (memberOf(key)) {
            case Member::id:
                return required(id_, kind, text);
            case Member::createdAt:
                return required(createdAt_, kind, text);
            case Member::updatedAt:
                return required(updatedAt_, kind, text);
            case Member::name:
                return textOrOther(name_, kind, text);
            case Member::title:
                // Set whatever the value is: {"title": null} without an objectType still gives the
                // type "project".
                projectHint_ = true;
                return textOrOther(title_, kind, text);
            case Member::objectType:
                return textOrOther(objectType_, kind, text);
            case Member::status:
                return status(kind, integer, text);
            case Member::fileSize:
                // Both 7.0 and 7.5 refuse the document. Null, a text or an integer above the
                // signed range instead clears the field, so a later occurrence replaces an earlier
                // one in either direction.
                if (kind == Kind::fraction)
                    return false;
                fileSize_ = kind == Kind::integer ? std::optional(integer) : std::nullopt;
                return true;
            case Member::size:
                // Whether this matters is decided in append, since a fileSize may still follow.
                sizeSeen_ = true;
                return true;
            case Member::deletedAt:
                return optional(deletedAt_, kind, text);
            case Member::md5:
                return optional(md5_, kind, text);
            case Member::parentId:
                return optional(parentId_, kind, text);
            case Member::fullPath:
                return optional(fullPath_, kind, text);
            case Member::otherText:
                return kind == Kind::text || kind == Kind::null;
            case Member::textList:
                return kind == Kind::null || isTextList(value);
            case Member::sharedWith:
                return kind == Kind::null || isShareList(value);
            case Member::children:
                projectHint_ = true;  // read neither way, never failing
                return true;
            case Member::unknown:
                return true;
        }
        return false;
    }

    // Each occurrence must be a text, so {"id": 1, "id": "a"} is refused although its last value
    // would do. A missing member is caught in append.
    static bool required(Text& field, Kind kind, std::string_view text) {
        if (kind != Kind::text)
            return false;
        field.set(text);
        return true;
    }

    static bool optional(Text& field, Kind kind, std::string_view text) {
        if (kind == Kind::text) {
            field.set(text);
            return true;
        }
        // A null takes back an earlier text: {"md5": "a", "md5": null} ends as absent.
        if (kind == Kind::null) {
            field.state = Text::State::absent;
            return true;
        }
        return false;
    }

    // Any other value reads as "no text here", not as a failure.
    static bool textOrOther(Text& field, Kind kind, std::string_view text) {
        if (kind == Kind::text)
            field.set(text);
        else
            field.state = Text::State::other;
        return true;
    }

    // A text is kept as it is and the integer 3 becomes "STATUS_3". The last occurrence counts,
    // and append supplies "UNKNOWN" when there was none.
    bool status(Kind kind, int64_t integer, std::string_view text) {
        switch (kind) {
            case Kind::text:
                status_ = std::string(text);
                return true;
            case Kind::integer:
                status_ = "STATUS_" + std::to_string(integer);
                return true;
            case Kind::fraction:
                return false;
            case Kind::null:
            case Kind::other:
                status_ = "UNKNOWN";
                return true;
        }
        return false;
    }

    // An empty array passes, while a single null or number among the texts refuses the document.
    static bool isTextList(const element& value) {
        if (value.type() != element_type::ARRAY)
            return false;
        for (const element entry : arrayOf(value)) {
            if (entry.type() != element_type::STRING)
                return false;
        }
        return true;
    }

    // A list of objects whose "permission", "shareId" and "userId" are texts or null.
    static bool isShareList(const element& value) {
        if (value.type() != element_type::ARRAY)
            return false;
        for (const element entry : arrayOf(value)) {
            if (entry.type() != element_type::OBJECT)
                return false;
            for (const auto field : objectOf(entry)) {
                // Other keys in an entry may hold anything, and an entry lacking all three passes.
                const bool checked =
                    field.key == "permission" || field.key == "shareId" || field.key == "userId";
                const auto type = field.value.type();
                if (checked && type != element_type::STRING && type != element_type::NULL_VALUE)
                    return false;
            }
        }
        return true;
    }

    bool append(CofferListing& listing) const {
        // No other member has to be present; the rest have defaults or stay empty.
        if (!id_.isText() || !createdAt_.isText() || !updatedAt_.isText())
            return false;
        // For example, {"fileSize": null, "size": 12} is refused, {"fileSize": 5, "size": 12}
        // gives 5, and a document with neither gives 0.
        if (!fileSize_ && sizeSeen_)
            return false;  // the size would come from "size"
        // A text in objectType wins over the hint, even an empty one.
        const std::string_view type = objectType_.isText() ? objectType_.value
                                      : projectHint_       ? std::string_view("project")
                                                           : std::string_view("document");
        // Only the type is tested, so an empty name stays empty and does not fall back to the
        // title.
        const std::string_view name = name_.isText()    ? name_.value
                                      : title_.isText() ? title_.value
                                                        : std::string_view("Untitled");
        // The status view points into status_, which belongs to this reader and lives through the
        // call.
        listing.append({id_.value, name, status_ ? std::string_view(*status_) : "UNKNOWN", type,
                        createdAt_.value, updatedAt_.value, deletedAt_.view(), md5_.view(),
                        parentId_.view(), fullPath_.view(), fileSize_.value_or(0)});
        return true;
    }

    Text id_, createdAt_, updatedAt_, name_, title_, objectType_;
    Text deletedAt_, md5_, parentId_, fullPath_;
    // An owned string, unlike the views above, because a text such as "STATUS_3" is built here and
    // does not occur in the body.
    std::optional<std::string> status_;
    std::optional<int64_t> fileSize_;  // a whole number that fits
    bool sizeSeen_ = false;
    bool projectHint_ = false;  // "children", "documents" or "title" present
};

// A list of documents read into `listing`; false when one does not read.
bool readDocuments(const element& list, CofferListing& listing) {
    // On false, documents read before the failing one remain in `listing`, so the caller must
    // discard it. An empty array succeeds and adds nothing.
    if (list.type() != element_type::ARRAY)
        return false;
    for (const element doc : arrayOf(list)) {
        // A new reader for each element keeps one document's members from showing up in the next.
        if (!DocumentReader().read(doc, listing))
            return false;
    }
    return true;
}

// The body parsed as a whole (so that malformed JSON anywhere is refused, as
// the general decoders refuse it), into buffers each thread keeps.
std::optional<element> parsed(std::string_view body) {
    // The returned element and the views taken from it refer to this parser's memory, which the
    // next parse on the same thread reuses. Whatever must last longer has to be copied first. One
    // parser per thread lets threads read at the same time without a lock.
    thread_local simdjson::dom::parser parser;
    thread_local std::string padded;
    // The parser may read past the end of the text, so the buffer needs SIMDJSON_PADDING spare
    // bytes of capacity. Reserving them first is what allows the false passed to parse below,
    // which tells it not to make a padded copy of its own.
    padded.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(body);
    element root;
    if (parser.parse(padded.data(), padded.size(), false).get(root) != simdjson::SUCCESS ||
        root.type() != element_type::OBJECT)
        return std::nullopt;
    return root;
}

}  // namespace

// Needs both members, in either order, and ignores others: {"data": [], "total": 0} gives an empty
// listing, while {"data": []} gives none.
std::optional<ListingBody> readListingBody(std::string_view body) {
    const auto root = parsed(body);
    if (!root)
        return std::nullopt;
    ListingBody result;
    bool dataSeen = false;
    bool totalSeen = false;
    for (const auto field : objectOf(*root)) {
        if (field.key == "data") {
            if (dataSeen || !readDocuments(field.value, result.data))
                return std::nullopt;  // a second "data" would replace the first
            dataSeen = true;
        } else if (field.key == "total") {
            // Null and 5.0 are refused too. A repeated "total" just overwrites the number, whereas
            // a repeated "data" would add to the same listing and is therefore refused above.
            if (field.value.type() != element_type::INT64)
                return std::nullopt;
            result.total = field.value.get_int64().value_unsafe();
            totalSeen = true;
        }
    }
    if (!dataSeen || !totalSeen)
        return std::nullopt;
    return result;
}

// On success at most one of children and childIds is set.
std::optional<ProjectBody> readProjectBody(std::string_view body) {
    const auto root = parsed(body);
    if (!root)
        return std::nullopt;
    ProjectBody result;
    bool idSeen = false;
    bool childrenSeen = false;
    for (const auto field : objectOf(*root)) {
        const element& value = field.value;
        if (field.key == "id") {
            // The id is checked but not kept; it only shows that the body has the expected shape.
            if (value.type() != element_type::STRING)
                return std::nullopt;
            idSeen = true;
        } else if (field.key == "total") {
            if (value.type() == element_type::NULL_VALUE)
                result.total.reset();
            else if (value.type() == element_type::INT64)
                result.total = value.get_int64().value_unsafe();
            else
                return std::nullopt;
        } else if (field.key == "children") {
            if (childrenSeen)
                return std::nullopt;  // the last one would count
            childrenSeen = true;
            // Leaves both children and childIds unset, yet counts as seen, so a second "children"
            // is still refused.
            if (value.type() == element_type::NULL_VALUE)
                continue;
            if (value.type() != element_type::ARRAY)
                return std::nullopt;
            const auto list = value.get_array().value_unsafe();
            // The first element decides how the whole array is read. The size is tested first
            // because an empty array has no element to look at; [] therefore gives an empty
            // listing and no ids.
            const bool ids = list.size() > 0 && (*list.begin()).type() == element_type::STRING;
            if (!ids) {
                result.children.emplace();
                if (!readDocuments(value, *result.children))
                    return std::nullopt;
                continue;
            }
            result.childIds.emplace();
            for (const element id : list) {
                // Mixed arrays fail either way: ["a", {}] here, and a document followed by "a" in
                // readDocuments.
                if (id.type() != element_type::STRING)
                    return std::nullopt;
                // Copied into an owned string, since the view would not survive the thread's next
                // parse.
                result.childIds->emplace_back(id.get_string().value_unsafe());
            }
        }
        // "documents" and any other member are not read.
    }
    if (!idSeen)
        return std::nullopt;
    return result;
}

}  // namespace qn::listing_json
