/* Functions of c_header_check.c, a C translation unit using the public header. */
#ifndef KX72_C_HEADER_CHECK_H
#define KX72_C_HEADER_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

int kx72_c_export_count(void);
int kx72_c_describe(int code, char* buffer);
int kx72_c_set_event(int type);
int kx72_c_ok(void);

#ifdef __cplusplus
}
#endif

#endif
