/*
 * Adds a path to the stored "AuthorizedDeletes" dictionary, keeping earlier entries, by reading
 * it, changing the copy and writing it back.
 */
#include "support/FakeSettingsManager.h"

#include "core/config/PlistValue.h"

namespace qn::testing {

void FakeSettingsManager::authorizeDeletion(const std::string& path) {
    auto entries = store->dictionaryForKey("AuthorizedDeletes").value_or(PlistValue::Dictionary{});
    entries[path] = PlistValue(qn::fromSecondsSince1970(1'700'000'000.0));
    store->set(std::optional<PlistValue>(PlistValue(entries)), "AuthorizedDeletes");
}

}  // namespace qn::testing
