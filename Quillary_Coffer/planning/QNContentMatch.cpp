/*
 * Both public tests reduce to a kind check followed by one shared digest comparison, in which an
 * empty expected hash or a digest that could not be had counts as no match; a folder is judged by
 * its kind alone, whatever it holds.
 */
#include "planning/QNContentMatch.h"

#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"

namespace qn::planning {

namespace {

bool fileHashIs(QNPlanningFileSystem& fileSystem, const std::string& path,
                const std::string& expected) {
    if (expected.empty())
        return false;
    const auto digest = fileSystem.md5(path);
    // Only the digest is lowered here; both callers pass expected through normalisedHash first.
    return digest && asciiLower(*digest) == expected;
}

}  // namespace

bool itemMatchesDocument(QNPlanningFileSystem& fileSystem, const std::string& path,
                         const CofferDocument& doc) {
    const auto kind = fileSystem.kind(path);
    if (isProject(doc))
        return kind == QNItemKind::folder;
    return kind == QNItemKind::file &&
           fileHashIs(fileSystem, path, normalisedHash(doc.md5.value_or("")));
}

bool fileMatchesRecord(QNPlanningFileSystem& fileSystem, const std::string& path,
                       const QNFileRecord& record) {
    // A folder record carries this marker in place of a digest, so there is nothing to compare.
    if (record.hash == QNFileRecord::kFolderHash)
        return false;
    return fileSystem.kind(path) == QNItemKind::file &&
           fileHashIs(fileSystem, path, normalisedHash(record.hash));
}

}  // namespace qn::planning
