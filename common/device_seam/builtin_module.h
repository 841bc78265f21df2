// Loads the builtin virtual device module when a library is asked for the builtin device.
// The module is looked for in one place only: the folder `kx72/` beside the library (or
// program) that holds this code, links resolved, so that each library finds the module of
// its own package (in a build tree, a link to the module sits beside every library and
// test program). It is loaded only when this user or root owns it and everything above it
// and no other user may write it (common/fileio/trusted_path.h), and it stays loaded for
// the life of the process. Loading it starts no thread.
#pragma once

#include <string>

#include "common/device_seam/builtin_device.h"

namespace kx72::device {

// The module's device, loaded on the first call. Null when the module is missing,
// untrusted or of another version, with the reason in `*why` (one sentence naming the
// file); the first failure is also written to stderr, since the libraries' callers only
// see that no device was found. Thread-safe; may be called while a library is loading.
BuiltinDevice* LoadBuiltinDevice(std::string* why);

// The module's device when it is loaded already, else null (never loads it).
BuiltinDevice* LoadedBuiltinDevice();

// Where the module is looked for.
std::string BuiltinModulePath();

}  // namespace kx72::device
