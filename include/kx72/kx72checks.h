/**
 * @file kx72checks.h
 * kx72checks: document checks for every KX72 front end.
 *
 * Two services in one plain C library, so that the command line, the SANE backend, the
 * web service and the Python package give the same answers:
 *   - codeline fields: the E13B and CMC7 codeline split into its fields by the font's
 *     symbols and separators (never by position);
 *   - image checks: whether a scanned cheque's images are usable (size, skew, folded or
 *     torn corners, two documents stuck together, too dark or too light, blank, camera
 *     streaks, out of focus, compressed size), each finding with its measured value, its
 *     unit, its limit and pass or fail.
 *
 * Every function is reentrant: a kxcChecks object is read-only while checks run, so one
 * object may serve several threads at once once its limits are set. The library starts
 * no thread, keeps no global state, and reads no file except the settings file a caller
 * names. Functions return KXC_OK (0) or a negative KXC_ERR_* code unless they say
 * otherwise; no C++ exception leaves the library.
 */
#ifndef KX72CHECKS_H
#define KX72CHECKS_H

#include <stdint.h>

/** Marks the library's exported functions. */
#if defined(__GNUC__)
#define KXC_EXPORT __attribute__((visibility("default")))
#else
#define KXC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Success. */
#define KXC_OK 0
#define KXC_ERR_ARGUMENT (-1)    /**< a null pointer or a value out of range */
#define KXC_ERR_UNKNOWN_KEY (-2) /**< kxcChecksSet/Get: no such limit */
#define KXC_ERR_FILE (-3)        /**< kxcChecksLoad: the settings file cannot be read */
#define KXC_ERR_MEMORY (-4)      /**< out of memory */

/* ---- Codeline fields ------------------------------------------------------------- */

/** Bytes of one field: a codeline of up to 255 characters and the NUL. Longer codelines
 * are refused. */
#define KXC_FIELD_SIZE 256

/** E13B: '<' transit symbol, ':' on-us symbol, ';' amount symbol, as the reader sends
 * them. The auxiliary on-us field stands left of the transit field, the on-us field
 * right of it, the amount field between two amount symbols. Spaces only separate
 * printed groups: field texts leave them out. An absent field is the empty text. */
typedef struct kxcE13bFields {
    char auxiliary[KXC_FIELD_SIZE]; /**< without its on-us symbols */
    char transit[KXC_FIELD_SIZE];   /**< between the transit symbols */
    char on_us[KXC_FIELD_SIZE];     /**< inner on-us symbols kept, outer ones dropped */
    char amount[KXC_FIELD_SIZE];    /**< between the amount symbols */
} kxcE13bFields;

/** CMC7: every character other than a letter, a digit, a space or '?' (a character the
 * reader could not decode) is a separator; a zone is the text between two. */
typedef struct kxcCmc7Zone {
    char text[KXC_FIELD_SIZE]; /**< the zone's characters */
    char start[2];             /**< the separator before the zone ("" at the line's start) */
    char end[2];               /**< the separator after it ("" at the line's end) */
} kxcCmc7Zone;

/** Splits an E13B codeline. Results: KXC_OK, KXC_ERR_ARGUMENT. */
KXC_EXPORT int kxcSplitE13b(const char* codeline, kxcE13bFields* fields);

/** Splits a CMC7 codeline into its zones; the first `max_zones` are copied to `zones`
 * (which may be null when `max_zones` is 0). Returns the number of zones the line holds
 * (possibly more than `max_zones`), or KXC_ERR_ARGUMENT. */
KXC_EXPORT int kxcSplitCmc7(const char* codeline, kxcCmc7Zone* zones, int max_zones);

/* ---- Image checks ---------------------------------------------------------------- */

/** How a side was written, for the compressed_size check. */
enum kxcCompression {
    KXC_COMPRESSION_NONE = 0, /**< no file, or a file without these bounds: not checked */
    KXC_COMPRESSION_G4 = 1,   /**< CCITT G4 (black and white TIFF) */
    KXC_COMPRESSION_JPEG = 2  /**< JPEG, or JPEG inside TIFF */
};

/** Which side a finding is about. */
enum kxcSideName {
    KXC_SIDE_FRONT = 0, /**< the front image */
    KXC_SIDE_REAR = 1,  /**< the rear image */
    KXC_SIDE_BOTH = 2   /**< the two together (front_rear_mismatch) */
};

/** One side image: the document as the scanner cut it, on the dark track that shows
 * around it (the cut keeps whatever of the track lies inside the document's bounding
 * box: the corners of a skewed document, a missing corner). Grey (1 byte a pixel) or
 * colour (3 bytes, red green blue). `pixels` points at the top row; `stride` is the
 * byte distance from one row to the next below it (negative for a buffer stored bottom
 * row first). */
typedef struct kxcSide {
    const uint8_t* pixels; /**< the top row's first pixel */
    int32_t width;         /**< pixels a line */
    int32_t height;        /**< lines */
    int32_t stride;        /**< bytes from one row to the next below it */
    int32_t channels;      /**< 1 or 3 */
    int32_t dpi_x;         /**< resolution across the lines, dots an inch */
    int32_t dpi_y;         /**< resolution along the feed, dots an inch */
    int64_t file_bytes;    /**< size of the written file, 0 when none */
    int32_t compression;   /**< kxcCompression of that file */
} kxcSide;

/** Bytes of kxcFinding::name, with its NUL. */
#define KXC_NAME_SIZE 24
/** Bytes of kxcFinding::unit, with its NUL. */
#define KXC_UNIT_SIZE 8
/** Bytes of kxcFinding::detail, with its NUL. */
#define KXC_DETAIL_SIZE 96

/** One check's result. A check that compares against a lower bound (undersize, blank,
 * compressed_size below its minimum) fails when `value` < `limit`; every other check
 * fails when `value` > `limit` (too_light only while the side also lacks dark ink). */
typedef struct kxcFinding {
    char name[KXC_NAME_SIZE];     /**< "skew", "folded_corner", ... */
    int32_t side;                 /**< kxcSideName */
    double value;                 /**< the measured value, in `unit` */
    char unit[KXC_UNIT_SIZE];     /**< "mm", "deg", "%", "level", "count", "B/in2" */
    double limit;                 /**< the limit it was judged against */
    int32_t pass;                 /**< 1 pass, 0 fail */
    char detail[KXC_DETAIL_SIZE]; /**< where: a corner, an edge, streak positions */
} kxcFinding;

/** The limits of the checks, set to their defaults by kxcChecksNew. Keys (the [CHECKS]
 * section of a settings file, without regard to case):
 *   UNDERSIZE_WIDTH_MM=140  UNDERSIZE_HEIGHT_MM=63    smallest cheque in use
 *   OVERSIZE_WIDTH_MM=229   OVERSIZE_HEIGHT_MM=108    largest cheque in use (9 x 4.25 in)
 *   FRONT_REAR_MISMATCH_MM=5  SKEW_DEG=0.8  FOLDED_CORNER_MM=10  TORN_EDGE_MM=6
 *   PIGGYBACK_MM=2            step of a second document's outline, or length past
 *                             OVERSIZE_WIDTH_MM
 *   TOO_DARK_PERCENT=40       share of pixels below level 96 inside the document
 *   TOO_LIGHT_LEVEL=238       mean grey level inside the document, failing only
 *   TOO_LIGHT_DARK_PERCENT=0.5  while less than this share is below level 96
 *   STREAKS=0                 near-constant rows or columns across the document
 *   BLANK_INK_PERCENT=0.3     share of ink pixels (48 levels below the paper)
 *   BLANK_REAR=0              1: the rear must carry print too (blank, too_light)
 *   OUT_OF_FOCUS_MM=0.3       mean width of the ink edges
 *   G4_MIN_BYTES_PER_SQIN=150    G4_MAX_BYTES_PER_SQIN=8000
 *   JPEG_MIN_BYTES_PER_SQIN=600  JPEG_MAX_BYTES_PER_SQIN=60000
 *   OFF=                      check names to skip, separated by commas or spaces
 */
typedef struct kxcChecks kxcChecks;

/** A new set of limits at their defaults, or null when out of memory. */
KXC_EXPORT kxcChecks* kxcChecksNew(void);
/** Frees `checks` (null is allowed). */
KXC_EXPORT void kxcChecksFree(kxcChecks* checks);

/** Sets one limit from its text ("0.8"), or OFF from a list of names. Results: KXC_OK,
 * KXC_ERR_ARGUMENT (not a number, or an unknown check name in OFF),
 * KXC_ERR_UNKNOWN_KEY. */
KXC_EXPORT int kxcChecksSet(kxcChecks* checks, const char* key, const char* value);

/** The limit `key` into `value`. Results: KXC_OK, KXC_ERR_ARGUMENT, KXC_ERR_UNKNOWN_KEY. */
KXC_EXPORT int kxcChecksGet(const kxcChecks* checks, const char* key, double* value);

/** Reads the keys of section `section` (null: "CHECKS") of the settings file `path`;
 * keys the file leaves out keep their value. Only a regular file of at most 1 MiB is
 * read. On an error the first bad key is named in `error` (`error_size` bytes, may be
 * null). Results: KXC_OK, KXC_ERR_FILE, KXC_ERR_ARGUMENT, KXC_ERR_UNKNOWN_KEY. */
KXC_EXPORT int kxcChecksLoad(kxcChecks* checks, const char* path, const char* section, char* error,
                             int error_size);

/** The name of limit key `index` (0, 1, ...), or null past the last. */
KXC_EXPORT const char* kxcChecksKey(int index);

/** Runs every check that is not off on one document: `front` (required) and `rear`
 * (null when the rear was not scanned). Copies up to `max_findings` findings into
 * `findings` in a fixed order and returns how many there are, or a negative code
 * (KXC_ERR_ARGUMENT for a missing or malformed image, KXC_ERR_MEMORY). */
KXC_EXPORT int kxcCheckDocument(const kxcChecks* checks, const kxcSide* front, const kxcSide* rear,
                                kxcFinding* findings, int max_findings);

/** The most findings one document can give. */
#define KXC_MAX_FINDINGS 32

#ifdef __cplusplus
}
#endif

#endif /* KX72CHECKS_H */
