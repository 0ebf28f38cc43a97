// The stop signals on Linux beyond what stop_request_test.cpp tests on both systems: their
// earlier handling given back, an ignored signal left ignored, and the terminal backend stopped
// in a pseudo-terminal of its own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/screen/cscape_api.h"

namespace {

using ::testing::HasSubstr;

// Without a backend the signal has its earlier handling again: here the default one.
TEST(SignalHandlingTest, AfterShutdownASignalHasItsEarlierHandling) {
  EXPECT_EXIT(
      {
        cscape::use_headless("Enter");
        cscape::shutdown();
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// Ignored when the backend was chosen (as nohup leaves SIGHUP): it stays ignored.
TEST(SignalHandlingTest, AnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        cscape::use_headless("Enter");
        ::raise(SIGHUP);
        ::raise(SIGHUP);
        const bool ignored = cscape::stop_signal() == 0;
        ::raise(SIGTERM);  // the others are handled all the same
        std::_Exit(ignored && cscape::stop_signal() == SIGTERM ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child on the terminal backend in a pseudo-terminal of its own; the test reads what it writes
// and signals it.
class TerminalChild {
 public:
  explicit TerminalChild(const std::function<void()>& body) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      body();
      std::_Exit(0);
    }
    if (pid_ > 0) {
      // Held open, so that the terminal's modes can still be read after the child ended.
      slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~TerminalChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) {
      ::close(slave_);
    }
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  void signal(int number) const { ::kill(pid_, number); }
  const std::string& output() const { return output_; }

  // Reads the child's output until `text` is in it; false when it never came (within a deadline
  // far beyond any wait here) or the child ended first.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || ended()) {
        drain();
        return output_.find(text) != std::string::npos;
      }
      read_for(50);
    }
    return true;
  }

  // Reads the child's output until `text` is in it and the child then sleeps: a child that has
  // shown the text and waits for a key is then in that wait. False when that never came.
  bool wait_for_wait(const std::string& text) {
    if (!wait_for(text)) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_state() != 'S') {
      if (std::chrono::steady_clock::now() > deadline || ended()) {
        return false;
      }
      read_for(1);
    }
    return true;
  }

  // Waits for the child's end, reading its output meanwhile: the wait status, -1 when it did not
  // end within a deadline far beyond any wait here.
  int wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return -1;
      }
      read_for(10);
    }
    drain();
    return status_;
  }

  // The terminal reads lines and echoes them, as before the backend took it.
  bool modes_restored() const {
    termios modes{};
    return ::tcgetattr(slave_, &modes) == 0 && (modes.c_lflag & ICANON) != 0 &&
           (modes.c_lflag & ECHO) != 0;
  }

 private:
  // The state letter of /proc/PID/stat (R running, S sleeping, ...); '?' when it cannot be read.
  char process_state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
  }

  bool ended() {
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
    }
    return reaped_;
  }

  // Reads what the child writes within `milliseconds`; false when nothing came.
  bool read_for(int milliseconds) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, milliseconds) <= 0 || (fd.revents & POLLIN) == 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) {
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  void drain() {
    while (read_for(0)) {
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

void say(const char* text) {
  const ssize_t ignored = ::write(STDOUT_FILENO, text, std::char_traits<char>::length(text));
  (void)ignored;
}

// Text on the virtual screen, which the terminal shows just before a blocking read waits.
void show(const char* text) {
  cscape::screen().text(0, 0, text, 0x07);
}

TEST(TerminalStopTest, ASignalEndsTheBlockingWaitAndTheProgramLeavesTheOrdinaryWay) {
  TerminalChild child([] {
    cscape::use_terminal();
    show("<waiting>");
    const std::optional<int32_t> key = cscape::read_key();
    const int stopped_by = cscape::stop_signal();
    const bool ended = cscape::input_ended();
    cscape::shutdown();
    std::_Exit(!key && !ended && stopped_by == SIGTERM ? 0 : 1);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_wait("<waiting>")) << child.output();
  child.signal(SIGTERM);
  const int how = child.wait();
  ASSERT_TRUE(WIFEXITED(how)) << how;
  EXPECT_EQ(WEXITSTATUS(how), 0) << "the wait did not end as a stop";
  EXPECT_TRUE(child.modes_restored());
}

TEST(TerminalStopTest, ASecondSignalRestoresTheTerminalAndEndsTheProcess) {
  TerminalChild child([] {
    cscape::use_terminal();
    show("<waiting>");
    if (cscape::read_key() || cscape::stop_signal() != SIGINT) {
      std::_Exit(1);
    }
    say("<stopped>");
    for (;;) {
      ::pause();  // an operation that does not poll
    }
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_wait("<waiting>")) << child.output();
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait_for("<stopped>")) << child.output();
  EXPECT_FALSE(child.modes_restored());  // the backend still has the terminal
  child.signal(SIGTERM);
  const int how = child.wait();
  ASSERT_TRUE(WIFEXITED(how)) << how;
  EXPECT_EQ(WEXITSTATUS(how), 128 + SIGTERM);
  EXPECT_TRUE(child.modes_restored());
  // The alternate screen is left after the last thing the program wrote.
  const std::string after = child.output().substr(child.output().find("<stopped>"));
  EXPECT_THAT(after, HasSubstr("\x1b[?1049l"));
}

}  // namespace
