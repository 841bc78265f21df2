/*
 * kx72lib: scanner library for the KX72 and KX72 Plus counter devices.
 *
 * Plain C interface, usable from C and C++ and through dlopen(). Every function
 * returns KXLIB_OK (1) on success, a positive document id where a scan succeeds,
 * or a negative result code (see kxGetErrorDescription).
 *
 * (Full per-function documentation: arguments, results, thread rules, is kept
 * with each declaration below.)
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

#define KXLIB_OK 1

/* Event callback: (font or event argument, second argument, data). */
typedef void (*kxEventCallback)(int arg1, int arg2, const void* data);

KX72_EXPORT int kxClose(void);
KX72_EXPORT int kxEject(int mode, int pocket, int timeout);
KX72_EXPORT int kxFree(int docid);
KX72_EXPORT int kxGetBuffer(int docid, int type, int* bits_per_pixel, int* height, int* size,
                            char* buffer);
KX72_EXPORT int kxGetErrorDescription(int code, char* buffer);
KX72_EXPORT int kxGetStatus(int type, char* buffer, int buffer_length);
KX72_EXPORT int kxInit(int reserved, const char* config_file);
KX72_EXPORT int kxMultiPageAppend(const char* file_name);
KX72_EXPORT int kxMultiPageClose(char* output_file_name);
KX72_EXPORT int kxMultiPageOpen(int reserved, int type);
KX72_EXPORT int kxPipeIO(int pipe, int mode, void* buffer, unsigned* length);
KX72_EXPORT int kxPostProcess(int docid, int mode, int name_length, char* front_file_name,
                              char* rear_file_name);
KX72_EXPORT int kxReset(int mode);
KX72_EXPORT int kxSaveFormat(char* path, int format, int subformat, const char* name_pattern,
                             int counter, int side, int image_type, int width, int height,
                             const unsigned char* image);
KX72_EXPORT int kxScan(int mode, int font, int timeout, char* codeline, unsigned* codeline_length);
KX72_EXPORT int kxScanFeeder(int mode, int font, int timeout);
KX72_EXPORT int kxScanRaw(int mode, int font, char* codeline, unsigned codeline_length);
KX72_EXPORT int kxSetEvent(int event_type, kxEventCallback callback);
KX72_EXPORT int kxSetParam(int code, const char* value);
KX72_EXPORT int kxStop(void);
KX72_EXPORT int kxTrace(int level, const char* text);
KX72_EXPORT int kxTraceSet(int mode, int level, int size_limit_mib, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* KX72LIB_H */
