#pragma once

#include <functional>
#include <string>
#include <vector>

// Asks the user whether items that vanished from the sync folder may be
// deleted in the cloud too. The agent's interface installs an implementation
// (a modal dialog); the folder watcher only ever sees this interface.
//
// Thread safety: main thread only. The owner never asks a second question
// while one is open.
class QNDeletionConfirmationPresenter {
  public:
    virtual ~QNDeletionConfirmationPresenter() = default;

    // Puts the question for the deleted items at `paths` (at least one) and
    // returns at once. `completion` runs exactly once, later, on the main
    // thread: true when the user confirmed the deletion, false when they
    // refused it.
    virtual void confirmDeletion(const std::vector<std::string>& paths,
                                 std::function<void(bool confirmed)> completion) = 0;
};
