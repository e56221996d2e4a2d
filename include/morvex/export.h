// Marks the functions that libmorvex.so exports; everything else is hidden.
#pragma once

#define MX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define MX_EXTERN_C extern "C"
#else
#define MX_EXTERN_C
#endif

// An exported function with C linkage.
#define MX_CAPI MX_EXTERN_C MX_EXPORT
