/*
 * Turns a stored item into the JSON that clients see, leaving out optional fields that have no
 * value instead of sending null, and keeping the state of a pending upload to itself.
 */
#include "ItemJson.h"

#include "Time.h"

namespace qn::devserver {

nlohmann::json itemJson(const Item& item) {
    nlohmann::json j{
        {"id", item.id},
        {"userId", item.userId},
        {"tenantId", kTenantId},
        {"createdAt", formatServiceTime(item.createdAt)},
        {"updatedAt", formatServiceTime(item.updatedAt)},
        {"name", item.name},
        {"tags", item.tags},
        {"status", item.status},
        {"sharedWith", nlohmann::json::array()},
        {"cofferType", item.cofferType},
        {"fileSize", item.isProject() ? 0 : item.fileSize},
        {"objectType", item.objectType},
    };
    if (item.deletedAt)
        j["deletedAt"] = formatServiceTime(*item.deletedAt);
    if (item.parentId)
        j["parentId"] = *item.parentId;
    // The two kinds differ here: a description is sent only for a project, while a hash and object
    // key are sent only for other items.
    if (item.isProject()) {
        j["title"] = item.name;
        if (item.description)
            j["description"] = *item.description;
    } else {
        if (item.md5)
            j["md5"] = *item.md5;
        if (item.objectKey)
            j["objectKey"] = *item.objectKey;
    }
    return j;
}

}  // namespace qn::devserver
