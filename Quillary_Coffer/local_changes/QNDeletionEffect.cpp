/*
 * Converts a deletion effect to its stored text and back. Reading tries each effect against
 * toText(), so the spellings live in one place and both directions agree; unknown text gives
 * nullopt.
 */
#include "local_changes/QNDeletionEffect.h"

std::string_view toText(QNDeletionEffect effect) {
    switch (effect) {
        case QNDeletionEffect::cloudKeeps:
            return "cloudKeeps";
        case QNDeletionEffect::comesBack:
            return "comesBack";
        case QNDeletionEffect::cloudTrash:
            break;
    }
    return "cloudTrash";
}

std::optional<QNDeletionEffect> deletionEffectFromText(std::string_view text) {
    for (auto effect :
         {QNDeletionEffect::cloudTrash, QNDeletionEffect::cloudKeeps, QNDeletionEffect::comesBack})
        if (toText(effect) == text)
            return effect;
    return std::nullopt;
}
