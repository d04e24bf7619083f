#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

// One entry of an item's sharing list. Equal when all three fields are equal
// (absent equals only absent).
struct CofferSharedInfo {
    std::optional<std::string> permission;
    std::optional<std::string> shareId;
    std::optional<std::string> userId;

    // Raises JsonDecodingError when a present field is not a string.
    static CofferSharedInfo fromJson(const nlohmann::json& json, const std::string& path = {});
    nlohmann::ordered_json toJson() const;

    bool operator==(const CofferSharedInfo&) const = default;
};

// A cloud item as the service describes it: a document (file) or a project
// (folder). The service's payloads vary (name or title, size as a number or
// an object, status as text or number, children as objects or ids); decoding
// absorbs those differences so every consumer sees one shape.
//
// Identity is `id`: two values are equal, and hash alike, when their ids are
// equal, whatever their other fields hold. A plain value; copies are
// independent.
struct CofferDocument {
    struct SizeInfo {
        int64_t totalBytes = 0;
        static SizeInfo fromJson(const nlohmann::json& json, const std::string& path = {});
        nlohmann::ordered_json toJson() const;
    };

    std::string id;
    std::optional<std::string> userId;
    std::optional<std::string> tenantId;
    std::string createdAt;  // exactly as the service sent it
    std::string updatedAt;  // exactly as the service sent it
    std::optional<std::string> deletedAt;
    std::string name;
    std::vector<std::string> tags;
    std::optional<std::string> objectKey;
    std::string status;
    std::vector<CofferSharedInfo> sharedWith;
    std::string cofferType;
    int64_t fileSize = 0;
    std::string objectType;
    std::optional<std::string> md5;
    std::optional<std::string> parentId;
    std::optional<std::vector<CofferDocument>> children;
    std::optional<std::vector<std::string>> childrenIds;
    std::optional<std::vector<CofferDocument>> documents;
    std::optional<std::vector<std::string>> documentIds;
    std::optional<std::vector<std::string>> validationErrors;
    std::optional<std::string> fullPath;
    std::optional<std::string> presignedUploadUrl;    // "uploadUrl"
    std::optional<std::string> presignedDownloadUrl;  // "downloadUrl"
    std::optional<std::string> contentHash;
    std::optional<std::string> proposedVersionId;

    // Raises JsonDecodingError for the first field that fails; see the
    // fallbacks in the implementation for what never fails.
    static CofferDocument fromJson(const nlohmann::json& json, const std::string& path = {});
    // Writes "name" (never "title"); "documents" and the id lists are not written.
    nlohmann::ordered_json toJson() const;

    // The cloud side's modification time: `updatedAt`, else `createdAt`, as
    // RFC 3339 (with or without fractional seconds, "Z" or an offset); else
    // the distant past, older than any real time. Never fails.
    qn::TimePoint lastModifiedDate() const;

    // A document whose content has not arrived yet: its upload was begun
    // ("PENDING") or sent but not yet accepted ("PROCESSING"), in any letter
    // case. Such a document is no version of anything: nothing can be
    // downloaded from it and it never stands against a local file. Projects
    // never await content.
    bool awaitsContent() const;

    // Whether the document holds, or is about to hold, a version this device
    // did not send: accepted content whose MD5 (compared in lower case) is
    // none of `ownVersions` (the MD5s of what this device last synchronised
    // or sent since, in lower case; empty: it knows of no content), or a
    // finished upload not yet accepted ("PROCESSING"), unless
    // `ownUploadUnaccepted` (this device sent one there and has not seen it
    // accepted). A begun upload ("PENDING") holds no version; accepted
    // content without an MD5 is not judged. Projects hold none.
    bool holdsForeignVersion(const std::set<std::string>& ownVersions,
                             bool ownUploadUnaccepted = false) const;

    bool operator==(const CofferDocument& other) const { return id == other.id; }
};

// CofferDocument::awaitsContent for a listing's status and object type.
bool awaitsContent(std::string_view status, std::string_view objectType);

// The earliest time the agent deals with (1900-01-01T00:00:00Z): what an item
// without a readable time compares as. Differences against any time up to
// year 2190 stay within the range of qn::TimePoint.
qn::TimePoint distantPast();

class JsonObjectReader;

// Reads `key` of an object as a list of documents, else as a list of ids;
// when neither reads (or the key is absent or null) both stay absent. Never
// raises. Service bodies other than a document's carry lists of this form.
void readObjectsOrIds(const JsonObjectReader& reader, const char* key,
                      std::optional<std::vector<CofferDocument>>& objects,
                      std::optional<std::vector<std::string>>& ids);

template <>
struct std::hash<CofferDocument> {
    size_t operator()(const CofferDocument& doc) const noexcept {
        return std::hash<std::string>()(doc.id);
    }
};

template <>
struct std::hash<CofferSharedInfo> {
    size_t operator()(const CofferSharedInfo& info) const noexcept;
};
