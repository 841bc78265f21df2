// Where the wrapper's printers live on this machine and how their device nodes are
// opened: usblp character devices found through sysfs, the in-process virtual printer of
// the builtin device module, or the printer socket of a running kx72-virtual, as
// common/device_seam/device_choice.h chooses. The engine reaches every device through here.
//
// A listed path names the node followed by "#vid_xxxx&pid_yyyy" (lower-case hex, as
// sysfs writes them), so the family's ids can be matched in the path text.
#pragma once

#include <string>
#include <vector>

namespace kx72::wrap::device {

// The printer paths found, in discovery order (before the family's id filter).
std::vector<std::string> discover();

// Opens a listed path for reading and writing, non-blocking and close-on-exec.
// Returns the descriptor or -1.
int open_node(const std::string& listed_path);

// The printer-class device controls. False when the device refuses them.
bool soft_reset(int fd);
// Stores the port status byte in `status`.
bool port_status(int fd, unsigned char* status);

// Ends the in-process printer's thread, if the builtin device was ever used.
void stop_builtin();

}  // namespace kx72::wrap::device
