// Unix stream sockets on the file system: the listeners of the virtual device's folders,
// and the libraries' connections to them. Paths longer than a socket address holds are
// reached through the parent folder's descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace kx72::platform {

// Creates a listening socket at `path` (mode 0600); the name appears only once the socket
// listens, so a client that finds it can connect. -1 with errno on failure.
int ListenUnix(const std::string& path);
// Connects to the socket at `path`. -1 with errno on failure.
int ConnectUnix(const std::string& path);
// Sends all of `data` (blocking). False on failure.
bool SendAll(int fd, const void* data, std::size_t length);

// Sends a duplicate of `fd` over the connection (one byte carrying it, SCM_RIGHTS).
// False on failure.
bool SendDescriptor(int connection, int fd);
// Receives a descriptor sent by SendDescriptor (close-on-exec), waiting at most
// `wait_ms` for it; -1 when none came.
int ReceiveDescriptor(int connection, int wait_ms);

}  // namespace kx72::platform
