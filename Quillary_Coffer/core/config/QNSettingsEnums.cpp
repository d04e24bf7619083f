/*
 * Maps the settings enumerations to label keys, localized labels and JSON strings. Both JSON
 * readers share one strict lookup in the raw-text tables, the same tables the writers use, so a
 * written case reads back as itself.
 */
#include "core/config/QNSettingsEnums.h"

#include "core/config/QNBundle.h"

std::string_view labelKey(QNConflictPolicy policy) {
    switch (policy) {
        case QNConflictPolicy::keepNewest:
            return "settings.options.keepNewestCopy";
        case QNConflictPolicy::keepLocal:
            return "settings.options.keepLocalCopy";
        case QNConflictPolicy::keepCloud:
            return "settings.options.keepCloudCopy";
        case QNConflictPolicy::keepBoth:
            return "settings.options.keepBothCopies";
    }
    // Without a default case above, a compiler's switch warning can point at a policy added
    // without a label; a value outside the enumeration ends here with an empty key.
    return {};
}

std::string displayName(QNConflictPolicy policy) {
    return displayName(policy, *QNBundle::main());
}

std::string displayName(QNConflictPolicy policy, const QNBundle& bundle) {
    return bundle.localizedString(std::string(labelKey(policy)));
}

namespace {

template <class E>
void readRaw(const nlohmann::json& json, E& value) {
    // Throws type_error for anything but a JSON string.
    const auto text = json.get<std::string>();
    const auto parsed = qn::fromRawValue<E>(text);
    if (!parsed)
        throw nlohmann::json::other_error::create(501, "not a raw value: " + text, &json);
    // Assigned only after a match, so a failed read leaves the caller's value as it was: "day"
    // gives day, while "Day" throws.
    value = *parsed;
}

}  // namespace

void to_json(nlohmann::json& json, QNSyncMode mode) {
    json = std::string(qn::rawValue(mode));
}

void from_json(const nlohmann::json& json, QNSyncMode& mode) {
    readRaw(json, mode);
}

void to_json(nlohmann::json& json, QNThemeMode mode) {
    json = std::string(qn::rawValue(mode));
}

void from_json(const nlohmann::json& json, QNThemeMode& mode) {
    readRaw(json, mode);
}
