// Marks what the shared library exports.
#pragma once

// Exported with C linkage. On a variable without initializer this is a
// declaration; the defining file gives the initializer.
#define MP3_EXPORT extern "C" __attribute__((visibility("default")))

// Storage of the per-thread state (MK15, fixBuf). A build for a target
// without thread-local storage (bare metal, one thread) defines MP3_NO_TLS
// and gets plain per-process variables instead.
#if defined(MP3_NO_TLS)
#define MP3_THREAD_LOCAL
#else
#define MP3_THREAD_LOCAL thread_local
#endif
