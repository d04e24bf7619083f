#pragma once

#include <optional>
#include <string>

// Makes the sync folder and the file records ready for a user other than the
// one they belong to. The authenticator runs it when a different user signs
// in, and publishes the sign-in only after it succeeded. The archive that
// does this works on the sync folder, above this library: the agent installs
// it (QNAuthenticator::setUserSwitchPreparation).
class QNUserSwitchPreparing {
  public:
    virtual ~QNUserSwitchPreparing() = default;
    // Blocks; call on a worker thread. Absent when the folder and the records
    // are ready; otherwise what stands in the way (shown to the user).
    virtual std::optional<std::string> prepareForNewUser() = 0;
};
