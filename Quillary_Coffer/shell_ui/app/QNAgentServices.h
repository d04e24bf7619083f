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

}  // namespace QNAgentServices
