#pragma once

#include <functional>
#include <string>
#include <vector>

#include "local_changes/QNDeletionEffect.h"

// Asks the user whether items that vanished from the sync folder may be
// deleted, telling what that does to their cloud copies. The agent's
// interface installs an implementation (a modal dialog); the folder watcher
// only ever sees this interface.
//
// Thread safety: main thread only. The owner never asks a second question
// while one is open.
class QNDeletionConfirmationPresenter {
  public:
    virtual ~QNDeletionConfirmationPresenter() = default;

    // Puts the question for the deleted items at `paths` (at least one),
    // saying `effect`, and returns at once. `completion` runs at most once,
    // later, on the main thread: true when the user confirmed the deletion,
    // false when they refused it. It never runs for a question withdrawn.
    virtual void confirmDeletion(const std::vector<std::string>& paths, QNDeletionEffect effect,
                                 std::function<void(bool confirmed)> completion) = 0;

    // Closes the open question without an answer (its deletions were undone
    // meanwhile); nothing when none is open.
    virtual void withdraw() = 0;
};
