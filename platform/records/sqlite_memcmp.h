// The byte comparison that the Win32 build compiles SQLite with in place of the C runtime's
// memcmp (cmake/sqlite.cmake): Wine's msvcrt compares one byte at a time, and a rebuild compares
// index keys some tens of millions of times. Built into SQLite on Win32 only; tests build it
// everywhere.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// As memcmp: negative, zero or positive as the first of `size` bytes that differ is smaller in
// `left` or in `right`, the bytes taken as unsigned char; zero when none differ.
int qfix_sqlite_memcmp(const void* left, const void* right, size_t size);

#ifdef __cplusplus
}
#endif
