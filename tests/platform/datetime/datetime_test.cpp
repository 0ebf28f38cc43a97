// The date library: formats at known times in UTC, times past 2038, and the output area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "host/datetime.h"

namespace {

// The time zone of the C runtime, which the library shares with the test (msvcrt.dll on Win32).
void set_time_zone(const char* zone) {
#if defined(_WIN32)
  _putenv_s("TZ", zone);
  _tzset();
#else
  setenv("TZ", zone, 1);
  tzset();
#endif
}

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { set_time_zone("UTC"); }
};

struct Known {
  hc_time time;
  const char* date;
  const char* clock;
};

class KnownTimes : public DateTimeTest, public ::testing::WithParamInterface<Known> {};

TEST_P(KnownTimes, GiveTheirDateAndTimeOfDay) {
  const Known& k = GetParam();
  char date[9] = {};
  char clock[9] = {};
  date_text(k.time, 1, 0, 0, date, 8);
  time_text(k.time, 1, 1, clock, 8);
  EXPECT_EQ(std::string(date, 8), k.date) << k.time;
  EXPECT_EQ(std::string(clock, 8), k.clock) << k.time;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownTimes,
    ::testing::Values(Known{0, "01/01/70", "00:00:00"},
                      Known{951782400, "02/29/00", "00:00:00"},  // a leap day
                      Known{1700000000, "11/14/23", "22:13:20"},
                      Known{2147483647, "01/19/38", "03:14:07"},     // the last 31-bit second
                      Known{2147483648u, "01/19/38", "03:14:08"},    // past it
                      Known{4102444800u, "01/01/00", "00:00:00"},    // 2100
                      Known{4294967295u, "02/07/06", "06:28:15"}));  // the last one, 2106

TEST_F(DateTimeTest, LocalTimeIsShown) {
  set_time_zone("EST5");  // five hours behind UTC, no summer time
  char date[8];
  char clock[8];
  date_text(0, 1, 0, 0, date, 8);
  time_text(0, 1, 1, clock, 8);
  EXPECT_EQ(std::string(date, 8), "12/31/69");
  EXPECT_EQ(std::string(clock, 8), "19:00:00");
}

TEST_F(DateTimeTest, WritesAtMostSizeCharactersAndTheNulOnlyWithRoom) {
  char out[12];
  std::string(sizeof out, '*').copy(out, sizeof out);
  date_text(1700000000, 1, 0, 0, out, 8);
  EXPECT_EQ(std::string(out, sizeof out), "11/14/23****");  // full: no NUL

  std::string(sizeof out, '*').copy(out, sizeof out);
  time_text(1700000000, 1, 1, out, 5);
  EXPECT_EQ(std::string(out, sizeof out), "22:13*******");

  std::string(sizeof out, '*').copy(out, sizeof out);
  date_text(1700000000, 1, 0, 0, out, 9);
  EXPECT_EQ(std::string(out, sizeof out), std::string("11/14/23\0***", 12));

  std::string(sizeof out, '*').copy(out, sizeof out);
  time_text(1700000000, 1, 1, out, 0);
  date_text(1700000000, 1, 0, 0, out, -1);
  EXPECT_EQ(std::string(out, sizeof out), std::string(12, '*'));
}

}  // namespace
