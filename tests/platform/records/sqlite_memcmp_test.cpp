// The byte comparison SQLite is built with on Win32 must order bytes exactly as memcmp does:
// index keys are stored in memcmp order, and a comparison that disagreed would put records out of
// their keys' order or miss them in a lookup.
#include "platform/records/sqlite_memcmp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace records_test {
namespace {

int sign(int value) {
  return (value > 0) - (value < 0);
}

// Every length up to a few words, a difference at every position (the first byte of a word, its
// last, the tail after the last whole word), with byte pairs that a signed or a little-endian
// comparison of words would order wrongly.
TEST(SqliteMemcmpTest, OrdersAsMemcmpAtEveryLengthAndPosition) {
  const std::array<std::array<unsigned char, 2>, 6> pairs = {
      {{0x00, 0x01}, {0x7f, 0x80}, {0x80, 0xff}, {0x00, 0xff}, {0x41, 0x61}, {0xfe, 0xff}}};
  for (std::size_t size = 0; size <= 19; ++size) {
    std::vector<unsigned char> left(size);
    for (std::size_t i = 0; i < size; ++i) {
      left[i] = static_cast<unsigned char>(0x30 + i * 7);
    }
    EXPECT_EQ(qfix_sqlite_memcmp(left.data(), left.data(), size), 0) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const auto& pair : pairs) {
        for (int order = 0; order < 2; ++order) {
          std::vector<unsigned char> a = left;
          std::vector<unsigned char> b = left;
          a[at] = pair[order];
          b[at] = pair[1 - order];
          // Bytes after the difference that order the other way must not count.
          for (std::size_t after = at + 1; after < size; ++after) {
            a[after] = order == 0 ? 0xff : 0x00;
            b[after] = order == 0 ? 0x00 : 0xff;
          }
          EXPECT_EQ(sign(qfix_sqlite_memcmp(a.data(), b.data(), size)),
                    sign(std::memcmp(a.data(), b.data(), size)))
              << "size " << size << ", difference at " << at;
          EXPECT_NE(qfix_sqlite_memcmp(a.data(), b.data(), size), 0);
        }
      }
    }
  }
}

// Unaligned starts: SQLite compares keys wherever they lie in a page.
TEST(SqliteMemcmpTest, ComparesFromAnyAlignment) {
  std::array<unsigned char, 40> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(i * 37);
  }
  for (std::size_t from = 1; from < 4; ++from) {
    for (std::size_t other = 0; other < 4; ++other) {
      EXPECT_EQ(sign(qfix_sqlite_memcmp(bytes.data() + from, bytes.data() + other, 30)),
                sign(std::memcmp(bytes.data() + from, bytes.data() + other, 30)))
          << from << " against " << other;
    }
  }
}

}  // namespace
}  // namespace records_test
