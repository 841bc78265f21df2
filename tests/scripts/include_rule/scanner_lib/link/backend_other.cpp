// Fixture: a link file that is not a backend file reaching the virtual device.
#include "scanner_lib/frame/trace.h"
#include "virtual_device/core/unix_socket.h"
