#pragma once

#include <optional>
#include <string_view>

#include "core/config/QNSettingsEnums.h"

// What a confirmed local deletion does to the cloud copies, by the settings:
// they go to Coffer's trash ("Delete the cloud copy" on), they stay (off,
// cloud-only sync), or they stay and come back at the next two-way sync.
// A question about a deletion says one of these; the user's answer covers
// that one alone.
enum class QNDeletionEffect { cloudTrash, cloudKeeps, comesBack };

// The effect the settings give a deletion now.
constexpr QNDeletionEffect qnDeletionEffect(bool deleteServerCopy, QNSyncMode mode) {
    if (deleteServerCopy)
        return QNDeletionEffect::cloudTrash;
    return mode == QNSyncMode::bidirectional ? QNDeletionEffect::comesBack
                                             : QNDeletionEffect::cloudKeeps;
}

// The stored form: "cloudTrash", "cloudKeeps", "comesBack"; none for another text.
std::string_view toText(QNDeletionEffect effect);
std::optional<QNDeletionEffect> deletionEffectFromText(std::string_view text);
