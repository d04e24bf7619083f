#pragma once

#include <string>

// Where the identity provider's discovery document and key set may come
// from. Whoever can answer these fetches chooses which signatures the agent
// trusts, so only https is accepted; plain http only for loopback hosts
// (localhost, 127.0.0.0/8, ::1), which never leave the machine: the rule of
// qn::presigned_url, read with its parser.
enum class KeySourceAddress { invalid, insecure, accepted };

// Thread-safe; no state.
KeySourceAddress classifyKeySourceAddress(const std::string& url);
