// What the program asks of the system it runs on, tested without running the program.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "qfix/system/system.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

int open_for_writing(const std::string& path) {
#if defined(_WIN32)
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0600);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
#endif
}

void close_descriptor(int fd) {
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
}

// The null device is a character device as a terminal is (on Windows _isatty holds for it, and
// under Wine for a Unix /dev/null), but output sent there must get no progress lines and no
// full-screen form; nor must a file.
TEST(SystemTest, NeitherTheNullDeviceNorAFileIsATerminal) {
#if defined(_WIN32)
  const std::string null_device = "NUL";
#else
  const std::string null_device = "/dev/null";
#endif
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("qfix-system-test-" + std::to_string(std::random_device{}())))
                               .string();
  for (const std::string& path : {null_device, file}) {
    const int fd = open_for_writing(path);
    ASSERT_GE(fd, 0) << path;
    EXPECT_FALSE(qfix_tool::system::is_terminal(fd)) << path;
    close_descriptor(fd);
  }
  std::filesystem::remove(file);
}

}  // namespace
