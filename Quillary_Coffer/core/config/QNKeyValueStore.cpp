#include "core/config/QNKeyValueStore.h"

bool QNKeyValueStore::boolForKey(const std::string& key) {
    const auto value = objectForKey(key);
    return value && value->asBool().value_or(false);
}

std::optional<std::string> QNKeyValueStore::stringForKey(const std::string& key) {
    const auto value = objectForKey(key);
    return value ? value->asString() : std::nullopt;
}

std::optional<qn::PlistValue::Dictionary> QNKeyValueStore::dictionaryForKey(
    const std::string& key) {
    const auto value = objectForKey(key);
    return value ? value->asDictionary() : std::nullopt;
}
