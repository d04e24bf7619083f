#pragma once

#include <memory>

#include "session/login/QNLoginConfiguration.h"

class QNWebSchemeHandler;

// The login configuration of the running agent: its main bundle and
// ConfigManager::shared(). Any thread.
QNLoginConfiguration qnLoginConfiguration();

// A scheme handler for one login web view, as the running agent uses it:
// the proxy over the process's cookie jar with `configuration`, the shared
// token validator and the agent's version in "User-Agent". Any thread.
std::shared_ptr<QNWebSchemeHandler> qnMakeLoginSchemeHandler(
    const QNLoginConfiguration& configuration);
