/*
 * Walks from the sync folder down to an item's parent and turns each folder name into a cloud
 * project id. Each step tries the cheapest source first: the local record, then the first page of
 * the cloud listing, then creating the project, and finally a search of all pages when the
 * creation is refused. The id found at one level is the parent for the next, so the steps cannot
 * be reordered, and the first one that fails ends the walk.
 */
#include "transfers/QNParentFolders.h"

#include <sys/stat.h>

#include <vector>

#include "local_changes/LocalPaths.h"
#include "platform/Unicode.h"
#include "transfers/QNCloudListing.h"
#include "transfers/QNFileModes.h"

namespace fs = std::filesystem;
namespace listing = qn::cloud_listing;

namespace {

// The components of `parent` below `root`, top down.
std::vector<std::string> componentsBelow(const std::string& root, const std::string& parent) {
    std::string_view rest(parent);
    // With root "/home/u/C" and parent "/home/u/C/a/b" the rest is "/a/b", giving "a" and "b". A
    // root of "/" has no prefix to drop.
    rest.remove_prefix(std::min(rest.size(), root == "/" ? size_t{0} : root.size()));
    std::vector<std::string> components;
    size_t at = 0;
    while (at < rest.size()) {
        const size_t end = std::min(rest.find('/', at), rest.size());
        // Skips the empty piece before the leading slash.
        if (end > at)
            components.emplace_back(rest.substr(at, end - at));
        at = end + 1;
    }
    return components;
}

bool isStrictlyBelow(const std::string& item, const std::string& root) {
    // The closing slash keeps "/home/u/C2" from counting as below "/home/u/C". Both sides are
    // compared in NFC, so composed and decomposed accents match.
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    return qn::toNFC(item).starts_with(qn::toNFC(prefix));
}

}  // namespace

QNParentResolution QNParentFolders::ensureParentFoldersExist(const fs::path& item,
                                                             const std::stop_token& stop) const {
    const std::string root = context_.syncFolder().string();
    const std::string itemPath = qn::local_paths::standardise(item.string());
    if (!isStrictlyBelow(itemPath, root))
        return {QNParentResolution::Kind::outside, std::nullopt, "outside the sync folder"};
    const std::string parent = fs::path(itemPath).parent_path().string();
    const auto components = componentsBelow(root, parent);
    if (components.empty())
        return {};

    // None stands for the top level, so the first component is looked up and created there.
    std::optional<std::string> parentId;
    fs::path current = root;
    for (const auto& component : components) {
        current /= component;
        std::string failure;
        auto id = resolveComponent(parentId, component, current.string(), stop, failure);
        if (!id)
            return {QNParentResolution::Kind::unresolved, std::nullopt, failure};
        parentId = std::move(id);
    }
    return {QNParentResolution::Kind::project, parentId, {}};
}

std::optional<std::string> QNParentFolders::resolveComponent(
    const std::optional<std::string>& parentId, const std::string& component,
    const std::string& currentPath, const std::stop_token& stop, std::string& failure) const {
    // A known id saves the calls to the service. A record that has no cloud id yet falls through
    // to the listing.
    if (auto record = context_.db->getFileRecordByPath(currentPath); record && record->remoteId)
        return record->remoteId;

    // A listing that cannot be read says nothing about what exists: creating
    // the folder on that ground could make a second one.
    QNListingPage page;
    try {
        page = listing::page(*context_.api, parentId, 0, stop);
    } catch (const QNError& error) {
        failure = "listing for folder " + component + " failed: " + error.description();
        return std::nullopt;
    }
    // Only the first page is searched here; a folder further down is found through the refusal of
    // the creation below.
    for (const auto& doc : page.documents) {
        if (listing::isLiveProjectNamed(doc, component)) {
            records_.saveFolderToDB(currentPath, doc);
            return doc.id;
        }
    }

    try {
        const CofferDocument created =
            context_.api->createProject(component, std::string(), parentId, stop);
        records_.saveFolderToDB(currentPath, created);
        ::mkdir(currentPath.c_str(), qn::file_modes::newFolderMode());  // usually there already
        return created.id;
    } catch (const QNError& error) {
        // These two codes may mean that the name is taken, by a project on a later page or one
        // made since the listing. If the full search finds none, the creation's own error is
        // reported.
        if (error.code() == 409 || error.code() == 400) {
            if (auto found = findFolderIdInFullPagination(parentId, component, stop)) {
                // The search returns just an id, so the record is written from that and the
                // component's name.
                records_.saveFolderToDBById(currentPath, *found, component);
                return found;
            }
        }
        failure = "creating folder " + component + " failed: " + error.description();
        return std::nullopt;
    }
}

std::optional<std::string> QNParentFolders::findFolderIdInFullPagination(
    const std::optional<std::string>& parentId, const std::string& folderName,
    const std::stop_token& stop) const {
    try {
        const auto found = listing::findFirst(
            *context_.api, parentId,
            [&](const CofferDocument& doc) { return listing::isLiveProjectNamed(doc, folderName); },
            stop);
        return found ? std::optional<std::string>(found->id) : std::nullopt;
    } catch (const QNError&) {
        // A failed page looks the same as no match; the caller then fails with its creation error
        // and makes nothing.
        return std::nullopt;
    }
}
