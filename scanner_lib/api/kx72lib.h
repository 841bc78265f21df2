/*
 * kx72lib: scanner library for the KX72 and KX72 Plus counter devices.
 *
 * Plain C interface, usable from C and C++ and through dlopen() (the library is also
 * installed as libkx72libstd.so). Every function returns KXLIB_OK (1) on success, a
 * positive document id where a scan succeeds, or a negative result code; turn a code
 * into text with kxGetErrorDescription. No C++ exception leaves the library.
 *
 * Session. Loading the library reads section [LOG] of kx72lib.ini beside the library
 * file and opens the trace log. kxInit finds the scanner and reads the configuration
 * file; kxClose ends the session. Two library-wide flags decide what may run:
 *   - "executable": set by kxInit once the transport is ready; 0 while a scan runs.
 *     Exports that need it refuse with -99 ("not executable").
 *   - "initted": 1 between a successful kxInit and kxClose. Exports that need it
 *     refuse with -98 ("not yet initted").
 * Each export that talks to the device opens the device link at its start and closes
 * it at its end; a failed opening returns -1 ("Device Not Found").
 *
 * Threads. Call the exports from one application thread. While kxScan or kxScanRaw
 * runs, kxStop, kxFree, kxGetBuffer, kxPostProcess and the trace functions may be
 * called from another thread; every other device export refuses with -99 meanwhile.
 * One call at a time owns the device: kxScan, kxScanRaw, kxReset, kxEject, kxGetStatus,
 * kxPipeIO, kxInit, kxClose and kxSetParam each take it for their whole run, and one of
 * them called from another thread meanwhile returns -99 at once (a second kxScan always
 * does). The trace functions are safe from any thread.
 *
 * Processes. A device serves one process at a time, for the whole of one export that
 * talks to it (kxInit, kxScan and kxScanRaw with their document, kxReset, kxEject,
 * kxGetStatus, kxPipeIO): another process waits up to 5 s for it, then gets -11
 * (device busy). kxInit resets a device that a dead client left in the middle of a
 * document, so that it offers the next one.
 *
 * Memory. The library never frees what the caller passes; text arguments are
 * NUL-terminated 8-bit strings; output buffers belong to the caller.
 *
 * Files. Image files and multi-page documents are written beside their name and renamed
 * onto it when complete (a new file gets mode 0644 less the umask); a link found at the
 * name is replaced, never written through, and a FIFO or a link to a device is refused.
 * A page added to an existing TIFF file is written only into a regular file with a
 * single name. The trace log is never opened through a link or a second name (a new
 * log gets mode 0600) and never waits on a FIFO. Settings files are read only when
 * they are regular files of at most 1 MiB; anything else counts as a missing file.
 *
 * Tracing. Every export except kxInit, kxClose, kxTrace, kxTraceSet and kxSaveFormat
 * writes level 2 trace lines: its name followed by " IN", one line per argument and
 * its result.
 */
#ifndef KX72LIB_H
#define KX72LIB_H

#include <stdint.h>

#if defined(__GNUC__)
#define KX72_EXPORT __attribute__((visibility("default")))
#else
#define KX72_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The success result. */
#define KXLIB_OK 1

/* Event callback: (font or event argument, second argument, data). For the codeline
 * event (type 0): the MICR font number, 0, and the codeline text. Called on the thread
 * that called the scan export. */
typedef void (*kxEventCallback)(int arg1, int arg2, const void* data);

/* Ends the session: clears the document queue and closes the device.
 * Needs: executable, initted. Results: 1, -98, -99. */
KX72_EXPORT int kxClose(void);

/* Ejects the document into `pocket`; `mode` and `timeout` are traced only.
 * Needs: executable, initted. Results: the eject command's result, -1, -98, -99. */
KX72_EXPORT int kxEject(int mode, int pocket, int timeout);

/* Releases document `docid` from the document queue. Needs: initted.
 * Results: 1, -98. Safe during a scan. */
KX72_EXPORT int kxFree(int docid);

/* Copies a document's image or file name into `buffer`; `size` gives the buffer's
 * size in bytes on entry; `bits_per_pixel` and `height` receive the image's.
 * `type`: 1 front, 2 rear file name; 0x41 front, 0x42 rear image; 0x44 front, 0x48 rear
 * image size (mode bit 0 of the scan exchanges front and rear).
 *   - File name: copied with its NUL only when `*size` is at least its length + 1 (else
 *     -22 and nothing is written); on return `*size` is the name's length.
 *   - Image: copied when `*size` is at least its byte count; on return `*size` is its
 *     width in pixels, `*height` its lines, `*bits_per_pixel` 8 or 24.
 *   - Image size: `*size` receives the image's byte count; `buffer` is not used.
 * Needs nothing. Results: 1, -2 (empty image), -8 (unknown type), -21 (no such
 * document), -22 (buffer or size missing, or the buffer too small; nothing is copied).
 * Safe during a scan. */
KX72_EXPORT int kxGetBuffer(int docid, int type, int* bits_per_pixel, int* height, int* size,
                            char* buffer);

/* Copies the English description of `code` with its NUL into `buffer`, which must hold
 * at least 74 bytes. Results: 1; -100 for a code without a description (the buffer then
 * holds "Unknow Error Code"); -101 when `buffer` is null. Needs nothing. */
KX72_EXPORT int kxGetErrorDescription(int code, char* buffer);

/* Asks the device: type 1 its identity, type 2 its 16-byte status record, into `buffer`
 * of `buffer_length` bytes. A null buffer is refused first (-101); any other type gives
 * -100 (after the device was opened; it is closed again).
 * Needs: executable, initted. Results: the command's result, -1, -98, -99, -100, -101. */
KX72_EXPORT int kxGetStatus(int type, char* buffer, int buffer_length);

/* Starts a session: readies the transport, loads the built-in parameters, finds the
 * scanner (base model first, then Plus) and reads `config_file` (null: kx72lib.ini
 * beside the library) into the parameters. `reserved` is not read. Calling it again
 * repeats every step; parameters set before are replaced by the file's values.
 * Results: 1; -1 no device (the library stays ready: kxSetParam works, device exports
 * give -98); -11 the device stayed busy with another process; -99 the transport could
 * not be readied, or another call owns the device (a scan runs on another thread:
 * nothing is changed). */
KX72_EXPORT int kxInit(int reserved, const char* config_file);

/* Appends the image file `file_name` to the open multi-page document. Needs nothing. */
KX72_EXPORT int kxMultiPageAppend(const char* file_name);

/* Writes the open multi-page document and closes it; `output_file_name` receives or
 * names the output file. Needs nothing. */
KX72_EXPORT int kxMultiPageClose(char* output_file_name);

/* Opens a multi-page document of `type`; `reserved` is not read. Needs nothing. */
KX72_EXPORT int kxMultiPageOpen(int reserved, int type);

/* Raw transfer on a device pipe: pipe 0 command out (mode 0, write), pipe 1 reply in,
 * pipe 2 front image in, pipe 3 rear image in (mode 1, read). `*length` bytes, 1 to
 * 65536, from or into `buffer`. Checks in this order: length (-103), pipe (-100), mode
 * (-101), buffer (-102). Needs: executable, initted.
 * Results: the transfer's result, -1, -98, -99, -100 to -103. */
KX72_EXPORT int kxPipeIO(int pipe, int mode, void* buffer, unsigned* length);

/* Processes a scanned document again and writes its files; the names (each buffer
 * `name_length` bytes) are returned. Needs: initted. Safe during a scan. */
KX72_EXPORT int kxPostProcess(int docid, int mode, int name_length, char* front_file_name,
                              char* rear_file_name);

/* Resets the device; `mode` is traced only. Clears the document queue even when no
 * session is open. Needs: executable, then initted.
 * Results: the reset command's result, -1, -98, -99. */
KX72_EXPORT int kxReset(int mode);

/* Bytes of the `path` buffer kxSaveFormat is given: the longest path it makes, a folder
 * of 511 characters, '/', a file name of 63, the extension and the NUL. */
#define KX72_SAVE_PATH_SIZE 580

/* Writes an image held by the caller as a file (format, sub-format, file name pattern
 * with one integer conversion, counter, side, image type, size, pixels). `path` must
 * hold KX72_SAVE_PATH_SIZE bytes; it receives "<folder>/<name>.<extension>", and never
 * more than KX72_SAVE_PATH_SIZE bytes with the NUL: a path that would not fit is
 * refused with -100 and `path` left empty. Needs nothing. */
KX72_EXPORT int kxSaveFormat(char* path, int format, int subformat, const char* name_pattern,
                             int counter, int side, int image_type, int width, int height,
                             const unsigned char* image);

/* Waits for a document, reads its codeline when `font` asks for one (into `codeline`,
 * `*codeline_length` bytes in, the length used out), scans and processes it.
 * Needs: executable, initted. Results: the document id (> 0), or a negative code. */
KX72_EXPORT int kxScan(int mode, int font, int timeout, char* codeline, unsigned* codeline_length);

/* Feeder scanning, not available: -8, or -99 when not executable. */
KX72_EXPORT int kxScanFeeder(int mode, int font, int timeout);

/* Scans a document without processing its images; the codeline goes into `codeline`
 * (`codeline_length` bytes). Needs: executable, initted.
 * Results: the document id (> 0), or a negative code. */
KX72_EXPORT int kxScanRaw(int mode, int font, char* codeline, unsigned codeline_length);

/* Registers `callback` for event type 0 (codeline read), 5, 6, 7 or 8; null clears it.
 * Only type 0 is ever raised. Needs: executable. Results: 1, -99, -100 (other types). */
KX72_EXPORT int kxSetEvent(int event_type, kxEventCallback callback);

/* Changes one parameter: `code` selects it, `value` is its text (a decimal number for
 * numeric parameters). Takes effect at the next document. File name formats accept
 * literal text, "%%" and one integer conversion (d, i, u, x, X with flags and width).
 * Needs: executable. Results: 1 accepted; 0 unknown code; -99; -101 value refused or
 * null (nothing changed). */
KX72_EXPORT int kxSetParam(int code, const char* value);

/* Asks a running scan to stop before its next document. Needs: initted.
 * Results: 1, -98. Safe from another thread during a scan. */
KX72_EXPORT int kxStop(void);

/* Writes `text` to the trace log at `level` (when that level is selected). Returns 1.
 * Safe from any thread. */
KX72_EXPORT int kxTrace(int level, const char* text);

/* Opens the trace log anew: `mode` bits (2 line feeds, 4 empty the file first; exactly
 * 3 makes `level` a level mask, bit n selecting level n + 1; otherwise `level` is a
 * threshold), the size at which the log is kept as "<path>.bak" and restarted (MiB),
 * and the log file `path` (shorter than 300 characters, else the log stays closed).
 * Level 0 turns logging off without closing the file (with mode 3 the mask goes too).
 * Returns 1. */
KX72_EXPORT int kxTraceSet(int mode, int level, int size_limit_mib, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* KX72LIB_H */
