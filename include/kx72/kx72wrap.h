/**
 * @file kx72wrap.h
 * @brief kx72wrap: raw byte access to the printer side of the KX72 and KX72 Plus devices
 * (passbook printer, magnetic stripe unit, cheque codeline reader) over USB.
 *
 * The library knows nothing of the printer's command language: it lists the attached
 * printers, opens connections to them ("doors") and moves bytes with time limits.
 * Plain C interface, usable from C and C++ and through dlopen().
 *
 * Results: every function returns a signed 32-bit status, 0 for success or one of the
 * KX72WRAP_E* numbers below; a failure is also kept as the process-wide last error that
 * Kx72wrap_geterrno reads (a success leaves it as it was).
 *
 * Threads: every function may be called from any thread. One library lock guards the
 * printer list and the doors; transfers run outside it, so transfers on different doors
 * proceed in parallel. The last error is shared by all threads.
 *
 * Environment, read when the library is loaded:
 *   KX72WRAP_MODE      "LM" (default) drives the printers; any other value installs a
 *                      stub whose every call fails with KX72WRAP_E_UNIMPLEMENTED.
 *   ALL_PRINTERS_GOOD  "1" lists every USB printer, not only the KX72 family's.
 *   CHUNK_SIZE         reads are issued in whole multiples of this many bytes (512);
 *                      "0" reads exactly the length asked for.
 *   KX72_VIRTUAL_DEVICE  unset: real printers (usblp); "builtin": the in-process virtual
 *                      printer; a folder: the printer node of a running kx72-virtual.
 * Environment read at every call (the error log):
 *   WLOGERR "on" switches the error log on; WLOGMODE lists its sinks separated by ":"
 *   (LOG_FILE, LOG_ERRORD, LOG_SYSMSG, LOG_VARIABLE, each also with a "_CAN" suffix);
 *   WLOGFILE names the file (\%VAR%, $VAR and ${VAR} are expanded; default
 *   ${TMPDIR:-/tmp}/kx72wrap.log; "stdout" writes to standard output); WLOGSIZE is the
 *   size in MiB above which the file is moved to "<name>.old" (default 2).
 *   KX72WRAP_DEBUG_FILE  when set, the step trace goes to this file instead of syslog.
 */
#ifndef KX72WRAP_H
#define KX72WRAP_H

#include <stdint.h>

/** Marks the library's exports: visible from outside the library. */
#if defined(__GNUC__)
#define KX72WRAP_EXPORT __attribute__((visibility("default")))
#else
#define KX72WRAP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The door value that stands for "no door". */
#define KX72WRAP_NO_DOOR ((int32_t)0xBAD0BAD0u)

/** Printers the list holds at most: printer indexes are 0 .. KX72WRAP_MAX_PRINTERS - 1. */
#define KX72WRAP_MAX_PRINTERS 16

/** The `timeout` of Kx72wrap_read and Kx72wrap_write that waits without limit. */
#define KX72WRAP_WAIT_FOREVER (-1)

/** Bytes of the `output` buffer Kx72wrap_ioctl is given. */
#define KX72WRAP_IOCTL_OUTPUT_SIZE 128

/** The success status. */
#define KX72WRAP_OK 0
/* Failure statuses, with the text Kx72wrap_geterrno gives. */
#define KX72WRAP_E_UNIMPLEMENTED 1     /**< "unimplemented function" (stub mode) */
#define KX72WRAP_E_PARAMETER 257       /**< "invalid parameter value" */
#define KX72WRAP_E_PRINTER_INDEX 512   /**< "invalid printer index" */
#define KX72WRAP_E_NO_DOOR_LEFT 513    /**< "cannot allocate more DOORs" */
#define KX72WRAP_E_ALREADY_OPENED 514  /**< "printer(s) already opened" */
#define KX72WRAP_E_DOOR 515            /**< "invalid DOOR value" */
#define KX72WRAP_E_OPEN 516            /**< "error opening device" */
#define KX72WRAP_E_READ 517            /**< "error reading from device" */
#define KX72WRAP_E_WRITE 518           /**< "error writing to device" */
#define KX72WRAP_E_TIMEOUT 519         /**< "io timeout" */
#define KX72WRAP_E_MEMORY 520          /**< "cannot allocate memory" */
#define KX72WRAP_E_DEVICE_CONTROL 521  /**< device refused a control ("unknown error") */
#define KX72WRAP_E_CLOSE 1024          /**< "error closing handle to printer" */
#define KX72WRAP_E_NO_PRINTERS 1025    /**< "no printers found" */
#define KX72WRAP_E_LIST_TOO_SMALL 1026 /**< "buffer is too small to keep complete data" */

/** Device controls for Kx72wrap_ioctl. */
#define KX72WRAP_CTL_CANCEL_ON_TIMEOUT 1 /**< value != 0: a write that times out is cancelled */
#define KX72WRAP_CTL_AUTO_REFRESH 2      /**< value != 0: failures mark the list for a refresh */
#define KX72WRAP_CTL_SOFT_RESET 4        /**< the printer's soft reset */
#define KX72WRAP_CTL_PORT_STATUS 8       /**< port status byte into output[0] */

/** @name Life
 * @{ */

/** Returns KX72WRAP_OK. The library's state lives from load to unload; this only logs. */
KX72WRAP_EXPORT int32_t Kx72wrap_initialization(void);
/** Returns KX72WRAP_OK. The library's state lives from load to unload; this only logs. */
KX72WRAP_EXPORT int32_t Kx72wrap_finalization(void);

/** @} */

/** @name Printers
 * The printers attached, found when the library is loaded.
 * @{ */

/** Lists the printers. In: `*count` is the capacity of `paths`. Out: `*count` printers
 * and `paths[i]` pointing at each printer's path inside the library (valid until the next
 * refresh or unload). Returns KX72WRAP_OK, KX72WRAP_E_NO_PRINTERS (none listed) or
 * KX72WRAP_E_LIST_TOO_SMALL (capacity too small; nothing filled, `*count` holds the
 * capacity). */
KX72WRAP_EXPORT int32_t Kx72wrap_list(int32_t* count, char** paths);

/** Discovers the printers again. Returns KX72WRAP_OK, KX72WRAP_E_ALREADY_OPENED (a door is
 * open, list unchanged) or KX72WRAP_E_NO_PRINTERS. */
KX72WRAP_EXPORT int32_t Kx72wrap_refreshlist(void);

/** @} */

/** @name Doors
 * A connection to one printer, and the bytes moved through it.
 * @{ */

/** Connects a door to printer `printer` (index into the list, 0 ..
 * KX72WRAP_MAX_PRINTERS - 1). `*door` receives the door value, or KX72WRAP_NO_DOOR on
 * failure. Returns KX72WRAP_OK, KX72WRAP_E_PRINTER_INDEX, KX72WRAP_E_NO_DOOR_LEFT,
 * KX72WRAP_E_ALREADY_OPENED or KX72WRAP_E_OPEN (KX72WRAP_E_PARAMETER when `door` is
 * null: no door is opened then). */
KX72WRAP_EXPORT int32_t Kx72wrap_connect(int32_t* door, int32_t printer);

/** Reads up to `length` bytes into `buffer`; `*count` receives the bytes the device sent
 * (it can exceed `length` by less than one chunk; never more than `length` bytes are
 * stored). `timeout` in ms, KX72WRAP_WAIT_FOREVER waits without limit; with a limit the
 * transfer runs on a worker that keeps going after a KX72WRAP_E_TIMEOUT, and the next
 * timed read on the printer collects it. Returns KX72WRAP_OK, KX72WRAP_E_PARAMETER,
 * KX72WRAP_E_DOOR, KX72WRAP_E_OPEN, KX72WRAP_E_READ, KX72WRAP_E_TIMEOUT or
 * KX72WRAP_E_MEMORY. */
KX72WRAP_EXPORT int32_t Kx72wrap_read(int32_t door, void* buffer, int32_t length, uint32_t* count,
                                      int32_t timeout);

/** Writes `length` bytes from `buffer`; `*count` receives the bytes sent. `timeout` in
 * ms, KX72WRAP_WAIT_FOREVER waits without limit. A write that times out
 * (KX72WRAP_E_TIMEOUT) is cancelled before the call returns, so the buffer is free again.
 * Returns KX72WRAP_OK, KX72WRAP_E_DOOR, KX72WRAP_E_OPEN, KX72WRAP_E_WRITE or
 * KX72WRAP_E_TIMEOUT. */
KX72WRAP_EXPORT int32_t Kx72wrap_write(int32_t door, const void* buffer, int32_t length,
                                       uint32_t* count, int32_t timeout);

/** Device control `code` (KX72WRAP_CTL_*; other codes do nothing and return KX72WRAP_OK).
 * `output` is a caller buffer of at least KX72WRAP_IOCTL_OUTPUT_SIZE bytes, used by
 * KX72WRAP_CTL_PORT_STATUS only. A device closed after idling is reopened for
 * KX72WRAP_CTL_SOFT_RESET and KX72WRAP_CTL_PORT_STATUS. Returns KX72WRAP_OK,
 * KX72WRAP_E_DOOR or KX72WRAP_E_DEVICE_CONTROL; the result is always kept as the last
 * error, also KX72WRAP_OK. */
KX72WRAP_EXPORT int32_t Kx72wrap_ioctl(int32_t door, int32_t code, int32_t value, void* output);

/** Disconnects `*door`; on success `*door` becomes KX72WRAP_NO_DOOR. Returns
 * KX72WRAP_OK, KX72WRAP_E_DOOR (door not valid, `*door` unchanged) or KX72WRAP_E_CLOSE
 * (closing failed; the door is freed anyway and `*door` is left unchanged). */
KX72WRAP_EXPORT int32_t Kx72wrap_disconnect(int32_t* door);

/** @} */

/** @name Errors
 * @{ */

/** Returns the last error number; when `text` is not null and `size` > 0, also its text,
 * cut to `size` - 1 characters, NUL-filled to `size` bytes. */
KX72WRAP_EXPORT int32_t Kx72wrap_geterrno(char* text, uint32_t size);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /**< KX72WRAP_H */
