#pragma once

#include <memory>

#include "shell_ui/app/QNShellPorts.h"

// The agent's services behind the shell's interfaces: the process's
// authenticator, sync manager and folder watcher's owner. This is the one
// place that binds the shell to them.
//
// Thread safety: as the interfaces say. Created on the main queue.
namespace QNAgentServices {

// The process's authenticator (created here, which starts its check of the
// stored tokens) and token store.
std::shared_ptr<QNShellSession> makeSession();
// The process's sync manager.
std::shared_ptr<QNShellSync> makeSync();
// The owner of the folder watcher.
std::shared_ptr<QNShellBackground> makeBackground();
// Makes the configuration (which mirrors the API key into the secret store)
// and reads the stored tokens, so that the secret store's first use (an
// encrypted session with the desktop's Secret Service, then a round trip per
// item) is over before the main queue needs them. Any thread; reads only,
// besides what the configuration's making writes anyway.
void prepareSecrets();

}  // namespace QNAgentServices
