/*
 * Decodes cloud items from JSON into plain values, encodes them again, and judges from the decoded
 * fields whether content is still awaited, is foreign, and when it last changed. Each JSON object
 * gets its own JsonObjectReader; a failure in a required field leaves fromJson as an error, while
 * reads wrapped in attempt() turn failure into another key or a default. Nested documents go
 * through the same fromJson, so one call decodes a whole tree. Status words and times are stored
 * as text and interpreted only when a judging method is called, so an unreadable time never fails
 * decoding.
 */
#include "core/model/CofferDocument.h"

#include <algorithm>
#include <cctype>

#include "core/model/JsonDecoding.h"
#include "platform/Addresses.h"
#include "platform/Dates.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A read that falls back instead of failing: any error gives nullopt.
template <class F>
auto attempt(F&& read) -> std::optional<decltype(read())> {
    // Only JsonDecodingError counts as "does not read"; any other exception, such as running out
    // of memory, still reaches the caller.
    try {
        return read();
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// Recurses through fromJson: a child without an id raises out of its own decoding, whereas
// unreadable "children" inside a child are absorbed there and leave that child usable.
std::vector<CofferDocument> decodeDocumentList(const json& value, const std::string& path) {
    return qn::json::decodeArray<CofferDocument>(
        value, path,
        [](const json& e, const std::string& p) { return CofferDocument::fromJson(e, p); });
}

std::vector<std::string> decodeStringList(const json& value, const std::string& path) {
    return qn::json::decodeArray<std::string>(value, path, [](const json& e, const std::string& p) {
        if (!e.is_string())
            throw JsonObjectReader::typeMismatch(p, "a string", e);
        return e.get<std::string>();
    });
}

}  // namespace

// "children" and "documents" come as objects or as ids; either failing
// silently leaves both absent and never fails the document.
void readObjectsOrIds(const JsonObjectReader& reader, const char* key,
                      std::optional<std::vector<CofferDocument>>& objects,
                      std::optional<std::vector<std::string>>& ids) {
    // An absent or null member returns before either output is touched, so both must start empty,
    // as the fields of a fresh document do.
    const json* value = reader.member(key);
    if (value == nullptr || value->is_null())
        return;
    // Objects are tried first, and ids are read only when that attempt raised; a decoded list of
    // objects therefore leaves `ids` untouched.
    objects = attempt([&] { return decodeDocumentList(*value, reader.pathFor(key)); });
    if (!objects)
        ids = attempt([&] { return decodeStringList(*value, reader.pathFor(key)); });
}

namespace {

std::string readStatus(const JsonObjectReader& reader) {
    const json* value = reader.member("status");
    if (value == nullptr)
        return "UNKNOWN";
    if (value->is_string())
        return value->get<std::string>();
    // A numeric status stays distinguishable as text: 3 becomes "STATUS_3", which matches none of
    // the words the judging methods look for, so it counts as neither pending nor processing.
    if (auto number = qn::json::asInt64(*value)) {
        return "STATUS_" + std::to_string(*number);
    }
    return "UNKNOWN";
}

// Without a readable "objectType" the kind is inferred from the keys: {"id": "7", "title":
// "Plans"} gives "project", while the same body with "name" in place of "title" gives "document".
std::string readObjectType(const JsonObjectReader& reader) {
    if (auto type = attempt([&] { return reader.requiredString("objectType"); }))
        return *type;
    if (reader.contains("children") || reader.contains("documents") || reader.contains("title")) {
        return "project";
    }
    return "document";
}

// A plain "fileSize" wins over the "size" object. The final 0 also stands for a size that could
// not be read, so callers cannot tell it from an empty file.
int64_t readFileSize(const JsonObjectReader& reader) {
    if (auto size = attempt([&] { return reader.requiredInt64("fileSize"); }))
        return *size;
    const json* size = reader.member("size");
    if (size != nullptr) {
        if (auto info = attempt([&] { return CofferDocument::SizeInfo::fromJson(*size); })) {
            return info->totalBytes;
        }
    }
    return 0;
}

// Leaves the key out altogether when the value is absent, instead of writing null.
template <class T>
void putIfPresent(ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

}  // namespace

CofferSharedInfo CofferSharedInfo::fromJson(const json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    CofferSharedInfo info;
    info.permission = reader.optionalString("permission");
    info.shareId = reader.optionalString("shareId");
    info.userId = reader.optionalString("userId");
    return info;
}

ordered_json CofferSharedInfo::toJson() const {
    ordered_json out = ordered_json::object();
    putIfPresent(out, "permission", permission);
    putIfPresent(out, "shareId", shareId);
    putIfPresent(out, "userId", userId);
    return out;
}

// Multiplying before mixing in each part makes the position count: a text p held only in userId
// contributes its part as it is, while in permission the same part is multiplied twice more. With
// all three fields absent the result is 0.
size_t std::hash<CofferSharedInfo>::operator()(const CofferSharedInfo& info) const noexcept {
    size_t h = 0;
    for (const auto* field : {&info.permission, &info.shareId, &info.userId}) {
        // An absent field hashes apart from an empty text.
        const size_t part = field->has_value() ? std::hash<std::string>()(**field) * 31 + 1 : 0;
        // Multiplication binds tighter than ^, so this is (h * 1'000'003) ^ part; unsigned
        // overflow merely wraps.
        h = h * 1'000'003 ^ part;
    }
    return h;
}

CofferDocument::SizeInfo CofferDocument::SizeInfo::fromJson(const json& value,
                                                            const std::string& path) {
    const JsonObjectReader reader(value, path);
    return SizeInfo{reader.requiredInt64("totalBytes")};
}

ordered_json CofferDocument::SizeInfo::toJson() const {
    // The JSON library reads a list of pairs that each begin with a string as an object, so this
    // yields {"totalBytes": n} and not an array.
    return {{"totalBytes", totalBytes}};
}

CofferDocument CofferDocument::fromJson(const json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    CofferDocument doc;
    // Reads run in this order, so with several bad fields the first one here decides which error
    // the caller sees.
    doc.id = reader.requiredString("id");
    doc.userId = reader.optionalString("userId");
    doc.tenantId = reader.optionalString("tenantId");
    doc.createdAt = reader.requiredString("createdAt");
    doc.updatedAt = reader.requiredString("updatedAt");
    doc.deletedAt = reader.optionalString("deletedAt");
    // The argument of value_or is evaluated even when "name" was read, so "title" is always looked
    // up; its own attempt() keeps a bad title from failing a document that has a good name.
    doc.name =
        attempt([&] {
            return reader.requiredString("name");
        }).value_or(attempt([&] { return reader.requiredString("title"); }).value_or("Untitled"));
    doc.tags = reader.optionalStringList("tags").value_or(std::vector<std::string>{});
    doc.objectKey = reader.optionalString("objectKey");
    doc.sharedWith =
        reader
            .optionalList<CofferSharedInfo>("sharedWith",
                                            [](const json& e, const std::string& p) {
                                                return CofferSharedInfo::fromJson(e, p);
                                            })
            .value_or(std::vector<CofferSharedInfo>{});
    doc.cofferType = reader.optionalString("cofferType").value_or("tenant");
    doc.fileSize = readFileSize(reader);
    doc.objectType = readObjectType(reader);
    doc.parentId = reader.optionalString("parentId");
    readObjectsOrIds(reader, "children", doc.children, doc.childrenIds);
    readObjectsOrIds(reader, "documents", doc.documents, doc.documentIds);
    doc.validationErrors = reader.optionalStringList("validationErrors");
    doc.fullPath = reader.optionalString("fullPath");
    doc.presignedUploadUrl = reader.optionalString("uploadUrl");
    doc.proposedVersionId = reader.optionalString("proposedVersionId");
    doc.presignedDownloadUrl = reader.optionalString("downloadUrl");
    doc.contentHash = reader.optionalString("contentHash");
    doc.md5 = reader.optionalString("md5");
    doc.status = readStatus(reader);
    return doc;
}

ordered_json CofferDocument::toJson() const {
    // The ordered type keeps keys in insertion order, so the order of the statements below is the
    // order of the output.
    ordered_json out = ordered_json::object();
    out["id"] = id;
    putIfPresent(out, "userId", userId);
    putIfPresent(out, "tenantId", tenantId);
    out["createdAt"] = createdAt;
    out["updatedAt"] = updatedAt;
    putIfPresent(out, "deletedAt", deletedAt);
    out["name"] = name;
    out["tags"] = tags;
    putIfPresent(out, "objectKey", objectKey);
    out["status"] = status;
    // Set to an array before the loop so that an unshared item still writes [] and not nothing.
    out["sharedWith"] = ordered_json::array();
    for (const auto& share : sharedWith)
        out["sharedWith"].push_back(share.toJson());
    out["cofferType"] = cofferType;
    out["fileSize"] = fileSize;
    out["objectType"] = objectType;
    putIfPresent(out, "parentId", parentId);
    // An absent list writes no key, whereas a present but empty one writes []; the difference
    // survives encoding.
    if (children) {
        out["children"] = ordered_json::array();
        for (const auto& child : *children)
            out["children"].push_back(child.toJson());
    }
    putIfPresent(out, "fullPath", fullPath);
    // Unlike the other optional fields, this key is always written, as null when there is no
    // value.
    out["proposedVersionId"] =
        proposedVersionId ? ordered_json(*proposedVersionId) : ordered_json();
    putIfPresent(out, "uploadUrl", presignedUploadUrl);
    putIfPresent(out, "downloadUrl", presignedDownloadUrl);
    putIfPresent(out, "contentHash", contentHash);
    putIfPresent(out, "md5", md5);
    putIfPresent(out, "validationErrors", validationErrors);
    return out;
}

qn::TimePoint distantPast() {
    // 1900 to 1970 is 70 years with 17 leap days: 25,567 days of 86,400 seconds, hence
    // 2,208,988,800 seconds before the epoch.
    return qn::fromSecondsSince1970(-2'208'988'800.0);
}

bool CofferDocument::awaitsContent() const {
    return ::awaitsContent(status, objectType);
}

namespace {

// Only `text` is lowered, so `lowerWord` must already be in lower case. The size test must come
// first, since std::equal would otherwise read past a shorter word; the cast is needed because
// std::tolower is undefined for negative char values.
bool isWord(std::string_view text, std::string_view lowerWord) {
    return text.size() == lowerWord.size() &&
           std::equal(text.begin(), text.end(), lowerWord.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

bool awaitsContent(std::string_view status, std::string_view objectType) {
    return !isWord(objectType, "project") &&
           (isWord(status, "pending") || isWord(status, "processing"));
}

bool CofferDocument::holdsForeignVersion(const std::set<std::string>& ownVersions,
                                         bool ownUploadUnaccepted) const {
    // Must precede the MD5 test: a pending document may carry an MD5, and that must not count as a
    // version.
    if (isWord(objectType, "project") || isWord(status, "pending"))
        return false;
    if (isWord(status, "processing") && !ownUploadUnaccepted)
        return true;  // another device's upload lands as soon as it is accepted
    // Also reached by a processing document whose upload is this device's own, which is then
    // judged by its MD5 like accepted content.
    if (!md5 || md5->empty())
        return false;
    // Only the document's side is lowered here: "AB12" matches an own "ab12", but an own "AB12"
    // would never match. With an empty set every MD5 is foreign.
    return !ownVersions.contains(qn::addresses::asciiLower(*md5));
}

qn::TimePoint CofferDocument::lastModifiedDate() const {
    // An unreadable `updatedAt` is passed over in the same way as an empty one, and `createdAt`
    // then decides.
    if (auto updated = qn::dates::parseRfc3339(updatedAt))
        return *updated;
    if (auto created = qn::dates::parseRfc3339(createdAt))
        return *created;
    return distantPast();
}
