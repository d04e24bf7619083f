#pragma once

#include <filesystem>

#include "core/model/CofferDocument.h"
#include "structure_ops/QNStructureContext.h"

// Keeps the losing version of a conflict before the winner replaces it: in
// the desktop trash, where the user can restore it, or, where the trash
// cannot be used, as a numbered copy beside the file.
//
// The agent's own changes in the sync folder are made under a watcher
// suspension and with the deletions authorised. Blocking; any worker.
class QNLoserCopies {
  public:
    enum class Outcome {
        trashed,           // the loser is in the desktop trash
        trashUnavailable,  // the trash could not take it; see each operation
    };

    explicit QNLoserCopies(const QNStructureContext& context) : context_(context) {}

    // Moves the local file at `file` to the trash. trashUnavailable: the file
    // is where it was.
    Outcome trashLocalVersion(const std::filesystem::path& file) const;
    // The winner now stands at `file`, which the trash took the loser from:
    // the deletion authorised for it is used up.
    void replaced(const std::filesystem::path& file) const;

    // Fetches the cloud's version of `doc` (checked against its MD5), puts it
    // beside `file` under the first free numbered name and moves it to the
    // trash. trashUnavailable: the copy stays there with a record waiting for
    // upload (both versions kept). Raises QNError when the cloud's version
    // cannot be fetched intact; nothing is changed then.
    Outcome keepCloudVersion(const CofferDocument& doc, const std::filesystem::path& file) const;

  private:
    // The trash's answer for one item; false when it cannot be used.
    bool toTrash(const std::filesystem::path& item) const;

    const QNStructureContext& context_;
};
