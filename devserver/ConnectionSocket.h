#pragma once

namespace httplib {
struct Request;
}

namespace qn::devserver {

// The HTTP library does not hand its connection to a handler. These find it
// among the process's descriptors by the request's local and remote ports
// (unique on loopback while the handler runs, since the library closes the
// descriptor only after the handler returns).

// The connection's socket descriptor, or -1 when it cannot be found.
int findConnectionSocket(const httplib::Request& req);

// Shuts down every accepted connection of the server listening on
// `localPort` (when it stops, so idle keep-alive connections do not hold its
// threads until they time out).
void shutdownConnectionsOnPort(int localPort);

// Shuts the connection down in both directions, so the client sees it drop
// where it is (a fault the control interface injects). The library closes
// the descriptor itself afterwards.
void dropConnection(const httplib::Request& req);

}  // namespace qn::devserver
