/* Compares four bytes at a time (sqlite_memcmp.h). */
#include "platform/records/sqlite_memcmp.h"

#include <stdint.h>
#include <string.h>

int qfix_sqlite_memcmp(const void* left, const void* right, size_t size) {
  const unsigned char* a = (const unsigned char*)left;
  const unsigned char* b = (const unsigned char*)right;
  for (; size >= 4; size -= 4, a += 4, b += 4) {
    uint32_t x;
    uint32_t y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    if (x != y) {
      /* Byte-swapped, the first byte in memory is the most significant one. */
      x = __builtin_bswap32(x);
      y = __builtin_bswap32(y);
      return x < y ? -1 : 1;
    }
  }
  for (; size > 0; --size, ++a, ++b) {
    if (*a != *b) {
      return *a < *b ? -1 : 1;
    }
  }
  return 0;
}
