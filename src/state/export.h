// Marks what the shared library exports.
#pragma once

// Exported with C linkage. On a variable without initializer this is a
// declaration; the defining file gives the initializer.
#define MP3_EXPORT extern "C" __attribute__((visibility("default")))
