#pragma once

// Cloud items as the back end lists them, for fakes of the cloud: a document
// or a project at a path below the sync root.

#include <filesystem>
#include <optional>
#include <string>

#include "core/model/CofferDocument.h"

namespace qn::testing {

inline CofferDocument cloudItemAt(const std::string& id, const std::string& fullPath,
                                  std::optional<std::string> parentId) {
    CofferDocument doc;
    doc.id = id;
    doc.name = std::filesystem::path(fullPath).filename().string();
    doc.fullPath = "/" + fullPath;
    doc.parentId = std::move(parentId);
    return doc;
}

inline CofferDocument cloudDocumentAt(const std::string& id, const std::string& fullPath,
                                      std::optional<std::string> parentId = {}) {
    CofferDocument doc = cloudItemAt(id, fullPath, std::move(parentId));
    doc.objectType = "document";
    doc.status = "UPLOADED";
    doc.updatedAt = "2024-03-02T08:09:10.500Z";
    doc.createdAt = "2024-03-01T00:00:00.000Z";
    return doc;
}

inline CofferDocument cloudProjectAt(const std::string& id, const std::string& fullPath,
                                     std::optional<std::string> parentId = {}) {
    CofferDocument doc = cloudItemAt(id, fullPath, std::move(parentId));
    doc.objectType = "project";
    doc.status = "ACTIVE";
    return doc;
}

}  // namespace qn::testing
