/*
 * Converts a file status to and from its stored text through one table, so both directions agree;
 * a status without an entry would give an empty text.
 */
#include "core/model/QNFileRecord.h"

#include "core/model/EnumText.h"

namespace {

constexpr EnumTexts<QNFileStatus, 5> kStatusTexts{{{
    {QNFileStatus::synced, "synced"},
    {QNFileStatus::pendingUpload, "pendingUpload"},
    {QNFileStatus::pendingDownload, "pendingDownload"},
    {QNFileStatus::pendingDelete, "pendingDelete"},
    {QNFileStatus::conflicted, "conflicted"},
}}};

}  // namespace

std::string_view toText(QNFileStatus status) {
    return kStatusTexts.text(status);
}

std::optional<QNFileStatus> fileStatusFromText(std::string_view text) {
    return kStatusTexts.value(text);
}
