// Device folders of kx72-virtual, and the sockets in them, that another user could have
// made or could swap: a client that trusted them would send its commands (and take its
// replies) from whoever is behind them. Each check gives the reason in one sentence that
// names what is at fault, or an empty string when the thing may be trusted.
#pragma once

#include <string>

namespace kx72::fileio {

// A device folder: it and every folder above it (links resolved) belong to this user
// (the effective one) or root; the folder itself may be written by nobody else, and a
// folder above it may be written by others only with the sticky bit (as /tmp), which
// keeps them from renaming or removing what they do not own.
std::string WhyUntrustedFolder(const std::string& folder);

// An entry of a trusted device folder (a socket, an interface folder), not followed when
// it is a link: it belongs to this user or root, and a folder may be written by nobody
// else.
std::string WhyUntrustedEntry(const std::string& path);

// The process at the other end of the connected Unix socket `fd` (`name` for the message)
// runs as this user or root (SO_PEERCRED).
std::string WhyUntrustedPeer(int fd, const std::string& name);

}  // namespace kx72::fileio
