/*
 * Finds TCP connections by walking the descriptors that Linux lists under /proc/self/fd and
 * comparing port numbers, then shuts down those that match. Shutting down leaves the descriptor
 * open, so its owner can still close it.
 */
#include "ConnectionSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace qn::devserver {

namespace {

// Ports are stored in network byte order, hence ntohs. Other socket families, such as Unix
// sockets, give -1, which equals no real port.
int portOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    return -1;
}

// Calls `visit(fd, localPort, peerPort)` for each connected socket of the
// process until it returns true; returns that descriptor, or -1.
template <typename Visit>
int forEachConnectedSocket(Visit visit) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", the standard streams and the descriptor opened for this very walk.
        if (*end != '\0' || fd <= 2 || fd == dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // getpeername fails on a listening socket and both calls fail on plain files, so neither
        // reaches the visitor.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        if (visit(int(fd), portOf(local), portOf(peer))) {
            found = int(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

int findConnectionSocket(const httplib::Request& req) {
    return forEachConnectedSocket([&](int, int localPort, int peerPort) {
        return localPort == req.local_port && peerPort == req.remote_port;
    });
}

void shutdownConnectionsOnPort(int port) {
    forEachConnectedSocket([&](int fd, int localPort, int) {
        if (localPort == port)
            ::shutdown(fd, SHUT_RDWR);
        // Returning false keeps the walk going, so it reaches every matching connection.
        return false;
    });
}

void dropConnection(const httplib::Request& req) {
    const int fd = findConnectionSocket(req);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qn::devserver
