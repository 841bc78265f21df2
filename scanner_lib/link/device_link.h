// The scanner device link as the rest of the library sees it: the transport's
// session operations and the scanner's command set. Every call here runs on the
// thread of an export (or the scan loop); a device serves one process at a time, for
// a whole exported call (KXLIB_Open to KXLIB_Close).
#pragma once

#include <cstdint>

namespace kx72 {

// --- transport (session) ---
// mode 0: initialise the transport backend (idempotent); mode -1: release it. 1 or 0.
int LoadSetupApi(int mode);
// Opens the scanner (base model first, then Plus) and takes it for the call: 1; -1
// when none could be opened; -11 when the device stays busy with another process for
// the whole lock wait (5,000 ms; the opened pipes are closed again). From 1 on, the
// device belongs to this process until KXLIB_Close.
int KXLIB_Open();
// Closes the pipes unless keep-open is set, marks the library executable again and
// gives the device back to the other processes. Always 1. Call it only while holding the
// device claim (session.h): the claim, not this word, keeps other calls away until the
// holder is done.
int KXLIB_Close();
// Frees what the transport keeps between calls (its state and its lock handle). Only
// for the library's unload step, after LoadSetupApi(-1), when no call is running.
void ReleaseTransport();

// --- command set ---
// Finds and identifies the scanner, reading the USB section of `ini_path` when given.
// A device found in the middle of a document (its client died during the download)
// is reset first, with a level 1 trace line, so that it offers the next document.
// 1 found; -112 no device could be opened; -11 the device stayed busy with another
// process; else the inquiry's error.
int FindKXDevice(const char* ini_path);
int CMD_Reset();
int CMD_GetStatus(char* buffer, int length);
int CMD_Inquiry(char* buffer, int length);
int CMD_Eject(int pocket);
int CMD_GenWrite(const void* bytes, unsigned length);
int CMD_GenRead(void* buffer, unsigned length);
int CMD_GenImage(int side, void* buffer,
                 unsigned length);  // side 0 front (pipe 2), 1 rear (pipe 3)

}  // namespace kx72
