/**
 * @file kx72lib.h
 * @brief kx72lib: scanner library for the KX72 and KX72 Plus counter devices.
 *
 * Plain C interface, usable from C and C++ and through dlopen() (the library is also
 * installed as libkx72libstd.so). Every function returns KXLIB_OK (1) on success, a
 * positive document id where a scan succeeds, or a negative result code; turn a code
 * into text with kxGetErrorDescription. No C++ exception leaves the library. The exports
 * stand in the order a host calls them: session, scan, buffers, files, trace; each names
 * the results it can give.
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

/** Marks the library's exports: visible from outside the library. */
#if defined(__GNUC__)
#define KX72_EXPORT __attribute__((visibility("default")))
#else
#define KX72_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The success result. */
#define KXLIB_OK 1

/** Result codes. Every failure is one of these negative numbers; kxGetErrorDescription
 * gives the English text of each (-22 has no text of its own: "Unknow Error Code"). */
enum kxResultCode {
    KXLIB_ERR_DEVICE_NOT_FOUND = -1,        /**< "Device Not Found" */
    KXLIB_ERR_FILE_NOT_FOUND = -2,          /**< "File specified not found"; empty image */
    KXLIB_ERR_FILE_WRITE = -3,              /**< "File writing error" */
    KXLIB_ERR_FILE_READ = -4,               /**< "File reading error" */
    KXLIB_ERR_FILE_OPEN = -5,               /**< "Error opening file (cannot open it)" */
    KXLIB_ERR_FONT = -6,                    /**< "Font not available" */
    KXLIB_ERR_DECODE = -7,                  /**< "Cannot decode string": codeline not read */
    KXLIB_ERR_NOT_IMPLEMENTED = -8,         /**< "Not implemented yet"; unknown request */
    KXLIB_ERR_UNSUPPORTED_COMPRESSION = -9, /**< a TIFF page the PDF builder cannot carry */
    KXLIB_ERR_GENERIC = -10,                /**< "Generic error" */
    KXLIB_ERR_DEVICE_NOT_AVAILABLE = -11,   /**< "Device not available": busy elsewhere */
    KXLIB_ERR_NOT_SUPPORTED = -12,          /**< "Feature not supported" */
    KXLIB_ERR_IMAGE_NOT_AVAILABLE = -13,    /**< "Image not yet available" */
    KXLIB_ERR_CODELINE_NOT_AVAILABLE = -14, /**< "Codeline not yet available" */
    KXLIB_ERR_TRACKING = -15,               /**< "Tracking error" */
    KXLIB_ERR_TIMEOUT = -16,                /**< "Timeout error" */
    KXLIB_ERR_DOCUMENT_IN_TRACK = -17,      /**< "Document in track" */
    KXLIB_ERR_FEEDER_EMPTY = -18,           /**< "Feeder is empty": no document came */
    KXLIB_ERR_FEEDER_ENABLED = -19,         /**< feature works with the feeder disabled only */
    KXLIB_ERR_LOG_FILE = -20,               /**< "Error in log file" */
    KXLIB_ERR_DOC_NOT_FOUND = -21,          /**< "Requested document ID not found in queue!" */
    KXLIB_ERR_MEMORY = -22,                 /**< queue full, no memory, buffer too small */
    KXLIB_ERR_DOC_POSITION = -23,           /**< "Document position error" */
    KXLIB_ERR_BAD_CONFIGURATION = -24,      /**< "Bad Configuration" (TIFF G4 in colour) */
    KXLIB_ERR_NOT_INITTED = -98,            /**< no session: kxInit has not succeeded */
    KXLIB_ERR_NOT_EXECUTABLE = -99,         /**< a scan or another call owns the library */
    KXLIB_ERR_ARG1 = -100,                  /**< argument 1 not valid */
    KXLIB_ERR_ARG2 = -101,                  /**< argument 2 not valid */
    KXLIB_ERR_ARG3 = -102,                  /**< argument 3 not valid */
    KXLIB_ERR_ARG4 = -103,                  /**< argument 4 not valid */
    KXLIB_ERR_ARG5 = -104,                  /**< argument 5 not valid */
    KXLIB_ERR_ARG6 = -105,                  /**< argument 6 not valid */
    KXLIB_ERR_ARG7 = -106,                  /**< argument 7 not valid */
    KXLIB_ERR_ARG8 = -107,                  /**< argument 8 not valid */
    KXLIB_ERR_WRITE = -108,                 /**< "Write error": a command not sent */
    KXLIB_ERR_READ = -109,                  /**< "Read error": a reply or image not read */
    KXLIB_ERR_USB_WRITE = -110,             /**< "USB Write error" */
    KXLIB_ERR_USB_READ = -111,              /**< "USB Read error" */
    KXLIB_ERR_USB_OPEN = -112,              /**< "USB Open error" */
    KXLIB_ERR_USB_CLOSE = -113,             /**< "USB Close error" */
    KXLIB_ERR_ACK = -116                    /**< no correct acknowledge from the device */
};

/** Bytes a description buffer of kxGetErrorDescription needs: the longest text and NUL. */
#define KXLIB_DESCRIPTION_SIZE 74

/** kxSetParam codes. The value is always text; "number" codes take a leading decimal
 * number (as atoi does). Settings take effect at the next document. The configuration
 * file key each code overrides is given in brackets. */
enum kxParamCode {
    KXLIB_PARAM_COUNTER = 16,              /**< document counter, >= 0: next id is this + 1 */
    KXLIB_PARAM_CUT = 17,                  /**< [IMAGE] CUT: edges to cut, bit set 0..15 */
    KXLIB_PARAM_FRONT_NAME_FORMAT = 18,    /**< [IMAGE] FORMATNAMEFRONT, 1..79 characters */
    KXLIB_PARAM_REAR_NAME_FORMAT = 19,     /**< [IMAGE] FORMATNAMEREAR, 1..79 characters */
    KXLIB_PARAM_FAST_EJECT = 20,           /**< [TRACK] FASTEJECT, 0 or 1 */
    KXLIB_PARAM_RESOLUTION = 32,           /**< [IMAGE] DPI; unsupported values become 300 */
    KXLIB_PARAM_FRONT_FORMAT = 33,         /**< [IMAGE] FRONT, a kxFileFormat; above 10 -> 2 */
    KXLIB_PARAM_REAR_FORMAT = 34,          /**< [IMAGE] REAR, a kxFileFormat; above 10 -> 2 */
    KXLIB_PARAM_SPEED = 35,                /**< [IMAGE] SPEED, 0 or 1; above 1 becomes 0 */
    KXLIB_PARAM_COLOURS = 36,              /**< [IMAGE] COLOURS, a kxColour */
    KXLIB_PARAM_DIRECTORY = 37,            /**< [IMAGE] DIRECTORY, up to 511 characters */
    KXLIB_PARAM_FRONT_SUBFORMAT = 38,      /**< [IMAGE] SUBFORMATFRONT: JPEG quality (5, 9),
                                              binarisation threshold (4) */
    KXLIB_PARAM_REAR_SUBFORMAT = 39,       /**< [IMAGE] SUBFORMATREAR, as the front's */
    KXLIB_PARAM_BRIGHTNESS = 40,           /**< [IMAGE] BRIGHTNESS, percent, 50..150 */
    KXLIB_PARAM_JPEG_OPTIMIZE = 41,        /**< [IMAGE] JPEGOPTIMIZE, 0 or 1: JPEG files (5)
                                              with Huffman tables made for each picture:
                                              smaller, the same pixels, more CPU */
    KXLIB_PARAM_WINDOW_ALIGNMENT = 52,     /**< [WINDOWING] ALIGNMENT */
    KXLIB_PARAM_WINDOW_X_START = 53,       /**< [WINDOWING] XSTART, mm */
    KXLIB_PARAM_WINDOW_Y_START = 54,       /**< [WINDOWING] YSTART, mm */
    KXLIB_PARAM_WINDOW_X_LEN = 55,         /**< [WINDOWING] XLEN, mm */
    KXLIB_PARAM_WINDOW_Y_LEN = 56,         /**< [WINDOWING] YLEN, mm */
    KXLIB_PARAM_CUT_STEP_X = 64,           /**< [IMAGE] CUTSTEPX, 0..80 */
    KXLIB_PARAM_CUT_STEP_Y = 65,           /**< [IMAGE] CUTSTEPY, 0..80 */
    KXLIB_PARAM_CUT_THRESHOLD = 66,        /**< [IMAGE] CUTTHRESHOLD, 0..255 */
    KXLIB_PARAM_CUT_COLOUR_COMPONENT = 67, /**< [IMAGE] CUTCOLORCOMPONENT, 0..2 */
    KXLIB_PARAM_WAIT_DOCUMENT_DONE = 80,   /**< [TIMEOUTS] WAITINGDOCUMENTDONE, ms; read at
                                              the next kxScan */
    KXLIB_PARAM_MICR_SPACES = 96,          /**< [MICR] SPACES: keep spaces in the codeline */
    KXLIB_PARAM_MICR_RETRY = 97,           /**< [MICR] RETRY: codeline read retries */
    KXLIB_PARAM_MICR_FASTHEIGH = 98,       /**< [MICR] FASTHEIGH: five characters with a
                                              number above 0, anything else "XXXXX" */
    KXLIB_PARAM_ROTATION = 112,            /**< [ROTATION] ROTATION: 90, 180, 270, else none */
    KXLIB_PARAM_ROTATION_MIN_WIDTH = 113,  /**< [ROTATION] WMIN_MM */
    KXLIB_PARAM_ROTATION_MIN_HEIGHT = 114, /**< [ROTATION] HMIN_MM */
    KXLIB_PARAM_ADJUST_FILE = 4096         /**< value: a file; its seven ADJUST sections are
                                              read again (the next document uses them) */
};

/** The seven tone adjustment records (sections ADJUST, ADJUST_FR ... ADJUST_BB). */
enum kxAdjustRecord {
    KXLIB_ADJUST_ALL = 0,         /**< ADJUST: every image */
    KXLIB_ADJUST_FRONT_RED = 1,   /**< ADJUST_FR */
    KXLIB_ADJUST_FRONT_GREEN = 2, /**< ADJUST_FG */
    KXLIB_ADJUST_FRONT_BLUE = 3,  /**< ADJUST_FB */
    KXLIB_ADJUST_REAR_RED = 4,    /**< ADJUST_BR */
    KXLIB_ADJUST_REAR_GREEN = 5,  /**< ADJUST_BG */
    KXLIB_ADJUST_REAR_BLUE = 6    /**< ADJUST_BB */
};

/* kxSetParam codes of the fields of adjust record `k` (a kxAdjustRecord). */
/** The mode of adjust record `k`: 0 none, 1 table, 2 curve. */
#define KXLIB_PARAM_ADJUST_MODE(k) (0x1001 + 0x200 * (k))
/** The curve's first break point Y1 (0..255) of adjust record `k`. */
#define KXLIB_PARAM_ADJUST_Y1(k) (0x1002 + 0x200 * (k))
/** The curve's second break point Y2 (0..255) of adjust record `k`. */
#define KXLIB_PARAM_ADJUST_Y2(k) (0x1003 + 0x200 * (k))
/** The curve's first exponent K1 (a decimal fraction) of adjust record `k`. */
#define KXLIB_PARAM_ADJUST_K1(k) (0x1004 + 0x200 * (k))
/** The curve's second exponent K2 (a decimal fraction) of adjust record `k`. */
#define KXLIB_PARAM_ADJUST_K2(k) (0x1005 + 0x200 * (k))
/** The curve's third exponent K3 (a decimal fraction) of adjust record `k`. */
#define KXLIB_PARAM_ADJUST_K3(k) (0x1006 + 0x200 * (k))
/** Entry `i` (0..255) of the table of adjust record `k` (the value's low 8 bits kept). */
#define KXLIB_PARAM_ADJUST_TABLE(k, i) (0x1100 + 0x200 * (k) + (i))

/** File format codes: [IMAGE] FRONT and REAR, kxSetParam codes 33 and 34, and the
 * `format` of kxSaveFormat. Code 3 and codes above 10 are refused (-12). */
enum kxFileFormat {
    KXLIB_FORMAT_NONE = 0,      /**< the side is not captured */
    KXLIB_FORMAT_RAW = 1,       /**< ".raw": the image bytes as they are */
    KXLIB_FORMAT_BMP = 2,       /**< ".bmp": 8-bit grey or 24-bit colour */
    KXLIB_FORMAT_TIFF_G4 = 4,   /**< ".tif": 1-bit CCITT Group 4; grey scans only (-24) */
    KXLIB_FORMAT_JPEG = 5,      /**< ".jpg": JPEG/JFIF; the sub-format is the quality */
    KXLIB_FORMAT_BMP16 = 6,     /**< ".bmp": 4-bit grey (16 greys) or 24-bit colour */
    KXLIB_FORMAT_TIFF = 7,      /**< ".tif": uncompressed 8-bit grey or 24-bit colour */
    KXLIB_FORMAT_TIFF16 = 8,    /**< ".tif": uncompressed 4-bit grey or 24-bit colour */
    KXLIB_FORMAT_TIFF_JPEG = 9, /**< ".tif": JPEG-compressed TIFF */
    KXLIB_FORMAT_NO_FILE = 10   /**< the side is captured, no file is written */
};

/** Light colour or colour mode: [IMAGE] COLOURS, kxSetParam code 36. Every value other
 * than 0, 1, 2, 3 and 5 scans in colour; KXLIB_COLOUR_RGB is the one the tools use. */
enum kxColour {
    KXLIB_COLOUR_WHITE = 0, /**< grey image under white light */
    KXLIB_COLOUR_RED = 1,   /**< grey image under red light */
    KXLIB_COLOUR_GREEN = 2, /**< grey image under green light */
    KXLIB_COLOUR_BLUE = 3,  /**< grey image under blue light */
    KXLIB_COLOUR_GREY5 = 5, /**< grey image, the device's second white-light setting */
    KXLIB_COLOUR_RGB = 185  /**< 24-bit colour image */
};

/** Image types: how a document's pixels are laid out (the `image_type` of kxSaveFormat).
 * Grey types hold 1 byte per pixel, KXLIB_IMAGE_RGB 3 bytes red, green, blue. */
enum kxImageType {
    KXLIB_IMAGE_GREY = 0,       /**< grey: white or red light (COLOURS 0, 1, 5) */
    KXLIB_IMAGE_GREY_GREEN = 1, /**< grey: green light (COLOURS 2) */
    KXLIB_IMAGE_GREY_BLUE = 2,  /**< grey: blue light (COLOURS 3) */
    KXLIB_IMAGE_RGB = 4         /**< colour */
};

/** kxGetBuffer request types. With bit 0 of the scan's mode set, front and rear are
 * exchanged. */
enum kxBufferType {
    KXLIB_BUFFER_FRONT_NAME = 0x01,       /**< front image file name */
    KXLIB_BUFFER_REAR_NAME = 0x02,        /**< rear image file name */
    KXLIB_BUFFER_IMAGE = 0x40,            /**< flag: an image or image size request */
    KXLIB_BUFFER_FRONT_IMAGE = 0x41,      /**< front image pixels */
    KXLIB_BUFFER_REAR_IMAGE = 0x42,       /**< rear image pixels */
    KXLIB_BUFFER_FRONT_IMAGE_SIZE = 0x44, /**< byte count of the front image */
    KXLIB_BUFFER_REAR_IMAGE_SIZE = 0x48   /**< byte count of the rear image */
};

/** Bytes a file name buffer of kxGetBuffer and kxPostProcess needs: 511 characters and
 * the NUL. */
#define KXLIB_NAME_SIZE 512

/** Bytes of the `path` buffer kxSaveFormat is given: the longest path it makes, a folder
 * of 511 characters, '/', a file name of 63, the extension and the NUL. */
#define KXLIB_SAVE_PATH_SIZE 580
/** The former name of KXLIB_SAVE_PATH_SIZE, kept for hosts that use it. */
#define KX72_SAVE_PATH_SIZE KXLIB_SAVE_PATH_SIZE

/** The `mode` bit of kxScan and kxScanRaw that exchanges front and rear (names, images
 * and kxGetBuffer's side codes). */
#define KXLIB_MODE_SWAP_SIDES 1

/** The `font` of kxScan and kxScanRaw: 0 reads no codeline; any other value is handed to
 * the device's codeline reader. */
enum kxFont {
    KXLIB_FONT_NONE = 0, /**< no codeline reading */
    KXLIB_FONT_CMC7 = 1, /**< CMC7; the codeline-only mode ([TRACK] CMC7ONLYREAD) */
    KXLIB_FONT_E13B = 2  /**< E13B (the device's codeline font switch set) */
};

/** The `side` of kxSaveFormat: which file name pattern is used. */
enum kxSide {
    KXLIB_SIDE_FRONT = 0, /**< [IMAGE] FORMATNAMEFRONT */
    KXLIB_SIDE_REAR = 1   /**< [IMAGE] FORMATNAMEREAR */
};

/** kxGetStatus types. */
enum kxStatusType {
    KXLIB_STATUS_IDENTITY = 1, /**< the device's identity (inquiry reply, 64 bytes) */
    KXLIB_STATUS_RECORD = 2    /**< the 16-byte status record */
};

/** kxPipeIO pipes and modes. */
enum kxPipe {
    KXLIB_PIPE_COMMAND = 0,     /**< command out (KXLIB_PIPE_WRITE) */
    KXLIB_PIPE_REPLY = 1,       /**< reply in (KXLIB_PIPE_READ) */
    KXLIB_PIPE_FRONT_IMAGE = 2, /**< front image in (KXLIB_PIPE_READ) */
    KXLIB_PIPE_REAR_IMAGE = 3   /**< rear image in (KXLIB_PIPE_READ) */
};
#define KXLIB_PIPE_WRITE 0          /**< kxPipeIO `mode`: write to the pipe */
#define KXLIB_PIPE_READ 1           /**< kxPipeIO `mode`: read from the pipe */
#define KXLIB_PIPE_MAX_LENGTH 65536 /**< the longest transfer of kxPipeIO */

/** kxSetEvent types; only KXLIB_EVENT_CODELINE is ever raised. */
#define KXLIB_EVENT_CODELINE 0

/* kxTraceSet `mode` bits; mode exactly KXLIB_TRACE_LEVEL_MASK makes `level` a mask. */
#define KXLIB_TRACE_LINE_FEEDS 2  /**< kxTraceSet `mode` bit: a line feed after each line */
#define KXLIB_TRACE_EMPTY_FIRST 4 /**< kxTraceSet `mode` bit: empty the log file first */
#define KXLIB_TRACE_LEVEL_MASK 3  /**< kxTraceSet `mode` that makes `level` a level mask */

/** Event callback: (font or event argument, second argument, data). For the codeline
 * event (type 0): the MICR font number, 0, and the codeline text. Called on the thread
 * that called the scan export. */
typedef void (*kxEventCallback)(int arg1, int arg2, const void* data);

/** @name Session
 * Opening the session, its settings, the device outside a scan, closing it. A host calls
 * kxInit first, kxSetParam and kxSetEvent as it needs, kxClose last.
 * @{ */

/** Starts a session: readies the transport, loads the built-in parameters, finds the
 * scanner (base model first, then Plus) and reads `config_file` (null: kx72lib.ini beside
 * the library) into the parameters. `reserved` is not read. Calling it again repeats
 * every step; parameters set before are replaced by the file's values.
 * Results: KXLIB_OK; KXLIB_ERR_DEVICE_NOT_FOUND, no device (the library stays ready:
 * kxSetParam works, device exports give KXLIB_ERR_NOT_INITTED);
 * KXLIB_ERR_DEVICE_NOT_AVAILABLE, the device stayed busy with another process;
 * KXLIB_ERR_NOT_EXECUTABLE, the transport could not be readied, or another call owns the
 * device (a scan runs on another thread: nothing is changed). */
KX72_EXPORT int kxInit(int reserved, const char* config_file);

/** Changes one parameter: `code` (a kxParamCode, or a KXLIB_PARAM_ADJUST_* code) selects
 * it, `value` is its text (a decimal number for numeric parameters). Takes effect at the
 * next document. File name formats accept literal text, "%%" and one integer conversion
 * (d, i, u, x, X with flags and width). Needs: executable.
 * Results: KXLIB_OK, accepted; 0, unknown code; KXLIB_ERR_NOT_EXECUTABLE;
 * KXLIB_ERR_ARG2, value refused or null (nothing changed). */
KX72_EXPORT int kxSetParam(int code, const char* value);

/** Registers `callback` for event type KXLIB_EVENT_CODELINE (0, codeline read), 5, 6, 7
 * or 8; null clears it. Only type 0 is ever raised. Needs: executable.
 * Results: KXLIB_OK, KXLIB_ERR_NOT_EXECUTABLE, KXLIB_ERR_ARG1 (other types). */
KX72_EXPORT int kxSetEvent(int event_type, kxEventCallback callback);

/** Asks the device (`type`, a kxStatusType): KXLIB_STATUS_IDENTITY its identity,
 * KXLIB_STATUS_RECORD its 16-byte status record, into `buffer` of `buffer_length` bytes.
 * A null buffer is refused first (KXLIB_ERR_ARG2); any other type gives KXLIB_ERR_ARG1
 * (after the device was opened; it is closed again). Needs: executable, initted.
 * Results: the command's result, KXLIB_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_NOT_INITTED,
 * KXLIB_ERR_NOT_EXECUTABLE, KXLIB_ERR_ARG1, KXLIB_ERR_ARG2. */
KX72_EXPORT int kxGetStatus(int type, char* buffer, int buffer_length);

/** Resets the device; `mode` is traced only. Clears the document queue even when no
 * session is open. Needs: executable, then initted.
 * Results: the reset command's result, KXLIB_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_NOT_INITTED,
 * KXLIB_ERR_NOT_EXECUTABLE. */
KX72_EXPORT int kxReset(int mode);

/** Ejects the document into `pocket`; `mode` and `timeout` are traced only.
 * Needs: executable, initted. Results: the eject command's result,
 * KXLIB_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_NOT_INITTED, KXLIB_ERR_NOT_EXECUTABLE. */
KX72_EXPORT int kxEject(int mode, int pocket, int timeout);

/** Raw transfer on a device pipe (a kxPipe): KXLIB_PIPE_COMMAND out (`mode`
 * KXLIB_PIPE_WRITE), KXLIB_PIPE_REPLY, KXLIB_PIPE_FRONT_IMAGE and KXLIB_PIPE_REAR_IMAGE in
 * (`mode` KXLIB_PIPE_READ). `*length` bytes, 1 to KXLIB_PIPE_MAX_LENGTH, from or into
 * `buffer`. Checks in this order: length (KXLIB_ERR_ARG4), pipe (KXLIB_ERR_ARG1), mode
 * (KXLIB_ERR_ARG2), buffer (KXLIB_ERR_ARG3). Needs: executable, initted.
 * Results: the transfer's result, KXLIB_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_NOT_INITTED,
 * KXLIB_ERR_NOT_EXECUTABLE, KXLIB_ERR_ARG1 to KXLIB_ERR_ARG4. */
KX72_EXPORT int kxPipeIO(int pipe, int mode, void* buffer, unsigned* length);

/** Ends the session: clears the document queue and closes the device.
 * Needs: executable, initted.
 * Results: KXLIB_OK, KXLIB_ERR_NOT_INITTED, KXLIB_ERR_NOT_EXECUTABLE. */
KX72_EXPORT int kxClose(void);

/** @} */

/** @name Scan
 * One document at a time: kxScan scans and processes it; kxScanRaw only scans it, and
 * kxPostProcess processes it later.
 * @{ */

/** Waits for a document, reads its codeline when `font` (a kxFont) asks for one (into
 * `codeline`, `*codeline_length` bytes in, the length used out), scans and processes it.
 * `mode`: KXLIB_MODE_SWAP_SIDES exchanges front and rear; `timeout` in ms. Releases every
 * document held in the queue first. Needs: executable, initted.
 * Results: the document id (> 0), or
 *   - KXLIB_ERR_FEEDER_EMPTY: no document came within the timeout;
 *   - KXLIB_ERR_DECODE: the codeline could not be read;
 *   - KXLIB_ERR_BAD_CONFIGURATION: TIFF Group 4 asked for a colour scan;
 *   - KXLIB_ERR_GENERIC: the scan command or the device state failed;
 *   - KXLIB_ERR_DOC_POSITION: the document stopped out of place (state 7);
 *   - the image transfer's code (KXLIB_ERR_WRITE, KXLIB_ERR_READ, KXLIB_ERR_USB_*);
 *   - KXLIB_ERR_MEMORY: the queue is full or memory ran out;
 *   - KXLIB_ERR_TIMEOUT: the document was not processed within WAITINGDOCUMENTDONE;
 *   - KXLIB_ERR_FILE_WRITE: an image file could not be written;
 *   - KXLIB_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_DEVICE_NOT_AVAILABLE, KXLIB_ERR_NOT_INITTED,
 *     KXLIB_ERR_NOT_EXECUTABLE. */
KX72_EXPORT int kxScan(int mode, int font, int timeout, char* codeline, unsigned* codeline_length);

/** Scans a document without processing its images; the codeline goes into `codeline`
 * (`codeline_length` bytes). The document stays in the queue with its raw data until
 * kxPostProcess, kxFree, kxScan, kxReset or kxClose. Needs: executable, initted.
 * Results: the document id (> 0), or the codes of kxScan that come before processing:
 * KXLIB_ERR_FEEDER_EMPTY, KXLIB_ERR_DECODE, KXLIB_ERR_BAD_CONFIGURATION,
 * KXLIB_ERR_GENERIC, KXLIB_ERR_DOC_POSITION, the image transfer's code,
 * KXLIB_ERR_MEMORY, KXLIB_ERR_DEVICE_NOT_FOUND, KXLIB_ERR_DEVICE_NOT_AVAILABLE,
 * KXLIB_ERR_NOT_INITTED, KXLIB_ERR_NOT_EXECUTABLE. */
KX72_EXPORT int kxScanRaw(int mode, int font, char* codeline, unsigned codeline_length);

/** Feeder scanning, not available. Results: KXLIB_ERR_NOT_IMPLEMENTED, or
 * KXLIB_ERR_NOT_EXECUTABLE when not executable. */
KX72_EXPORT int kxScanFeeder(int mode, int font, int timeout);

/** Asks a running scan to stop before its next document. Needs: initted.
 * Results: KXLIB_OK, KXLIB_ERR_NOT_INITTED. Safe from another thread during a scan, and
 * async-signal-safe (it may be called from a signal handler): its trace lines are written
 * with the next line traced. */
KX72_EXPORT int kxStop(void);

/** Processes a document of kxScanRaw and writes its files, with the resolution and model
 * it was scanned with (file names and formats follow the current settings); the names
 * (each buffer `name_length` bytes) are returned. `mode` is traced only. A document
 * already processed passes through unchanged. Needs: initted. Safe during a scan.
 * Results: KXLIB_OK; KXLIB_ERR_FILE_WRITE, an image file could not be written;
 * KXLIB_ERR_GENERIC, no such document; KXLIB_ERR_NOT_INITTED; KXLIB_ERR_MEMORY. */
KX72_EXPORT int kxPostProcess(int docid, int mode, int name_length, char* front_file_name,
                              char* rear_file_name);

/** @} */

/** @name Buffers
 * What a scanned document holds, and its release.
 * @{ */

/** Copies a document's image or file name into `buffer`; `size` gives the buffer's size
 * in bytes on entry; `bits_per_pixel` and `height` receive the image's. `type` is a
 * kxBufferType (KXLIB_MODE_SWAP_SIDES of the scan exchanges front and rear):
 *   - File name: copied with its NUL only when `*size` is at least its length + 1 (else
 *     KXLIB_ERR_MEMORY and nothing is written); on return `*size` is the name's length.
 *   - Image: copied when `*size` is at least its byte count; on return `*size` is its
 *     width in pixels, `*height` its lines, `*bits_per_pixel` 8 or 24.
 *   - Image size: `*size` receives the image's byte count; `buffer` is not used.
 *
 * Needs nothing. Results: KXLIB_OK; KXLIB_ERR_FILE_NOT_FOUND, empty image;
 * KXLIB_ERR_NOT_IMPLEMENTED, unknown type; KXLIB_ERR_DOC_NOT_FOUND, no such document;
 * KXLIB_ERR_MEMORY, buffer or size missing, or the buffer too small (nothing is copied).
 * Safe during a scan. */
KX72_EXPORT int kxGetBuffer(int docid, int type, int* bits_per_pixel, int* height, int* size,
                            char* buffer);

/** Releases document `docid` from the document queue. Needs: initted.
 * Results: KXLIB_OK, KXLIB_ERR_NOT_INITTED. Safe during a scan. */
KX72_EXPORT int kxFree(int docid);

/** @} */

/** @name Files
 * Image files from pixels the host holds, and multi-page PDF documents.
 * @{ */

/** Writes an image held by the caller as a file (format: a kxFileFormat, sub-format, file
 * name pattern with one integer conversion, counter, side: a kxSide, image type: a
 * kxImageType, size, pixels). `path` must hold KXLIB_SAVE_PATH_SIZE bytes; it receives
 * "folder/name.extension", and never more than KXLIB_SAVE_PATH_SIZE bytes with the NUL: a
 * path that would not fit is refused with KXLIB_ERR_ARG1 and `path` left empty.
 * Needs nothing. */
KX72_EXPORT int kxSaveFormat(char* path, int format, int subformat, const char* name_pattern,
                             int counter, int side, int image_type, int width, int height,
                             const unsigned char* image);

/** Opens a multi-page document: empties its page list. `reserved` is not read; `type` is
 * traced only. Needs nothing. Results: KXLIB_OK. */
KX72_EXPORT int kxMultiPageOpen(int reserved, int type);

/** Appends the image file `file_name` (JPEG or TIFF; longer names are cut to 511
 * characters) to the open multi-page document. Needs nothing.
 * Results: KXLIB_OK; KXLIB_ERR_DOC_POSITION, 1,000 pages are listed already (the name is
 * not added); KXLIB_ERR_ARG1, `file_name` is null; KXLIB_ERR_MEMORY. */
KX72_EXPORT int kxMultiPageAppend(const char* file_name);

/** Writes the open multi-page document as the PDF file `output_file_name`; its page list
 * stays as it was. Needs nothing.
 * Results: KXLIB_OK, every page was handed over; KXLIB_ERR_DOC_POSITION, the list is
 * empty; otherwise the code of the last failing page: KXLIB_ERR_FILE_OPEN, a name of no
 * known kind; KXLIB_ERR_WRITE, a page or the output failed; KXLIB_ERR_ARG1,
 * `output_file_name` is null; KXLIB_ERR_MEMORY. */
KX72_EXPORT int kxMultiPageClose(char* output_file_name);

/** @} */

/** @name Trace and result texts
 * @{ */

/** Writes `text` to the trace log at `level` (when that level is selected).
 * Results: KXLIB_OK. Safe from any thread. */
KX72_EXPORT int kxTrace(int level, const char* text);

/** Opens the trace log anew: `mode` bits (KXLIB_TRACE_LINE_FEEDS, KXLIB_TRACE_EMPTY_FIRST;
 * exactly KXLIB_TRACE_LEVEL_MASK makes `level` a level mask, bit n selecting level n + 1;
 * otherwise `level` is a threshold), the size at which the log is kept as "path.bak" and
 * restarted (MiB), and the log file `path` (shorter than 300 characters, else the log
 * stays closed). Level 0 turns logging off without closing the file (with mode 3 the mask
 * goes too). Results: KXLIB_OK. */
KX72_EXPORT int kxTraceSet(int mode, int level, int size_limit_mib, const char* path);

/** Copies the English description of `code` with its NUL into `buffer`, which must hold
 * at least KXLIB_DESCRIPTION_SIZE bytes. Needs nothing. Results: KXLIB_OK;
 * KXLIB_ERR_ARG1 for a code without a description (the buffer then holds "Unknow Error
 * Code"); KXLIB_ERR_ARG2 when `buffer` is null. */
KX72_EXPORT int kxGetErrorDescription(int code, char* buffer);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KX72LIB_H */
