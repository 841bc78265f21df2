// Unix stream sockets on the file system (the only kind of listener the virtual
// device opens). Paths longer than a socket address holds are reached through the
// parent folder's descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace kx72::virt {

// Creates a listening socket at `path` (mode 0600); the name appears only once the socket
// listens, so a client that finds it can connect. -1 with errno on failure.
int ListenUnix(const std::string& path);
// Connects to the socket at `path`. -1 with errno on failure.
int ConnectUnix(const std::string& path);
// Sends all of `data` (blocking). False on failure.
bool SendAll(int fd, const void* data, std::size_t length);

}  // namespace kx72::virt
