// A private tmux server for tests of programs in a real terminal: keys in with send-keys, the
// screen out with capture-pane.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// Runs a shell command and gives what it wrote to standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
    output += buffer.data();
  }
  pclose(pipe);
  return output;
}

// `text` quoted for the shell.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// A tmux server of the test's own, killed with everything in it at the end. Each one has a
// socket of its own: a server just told to end may still answer on its socket, and a session
// started there would end with it.
class Tmux {
 public:
  explicit Tmux(const std::string& name)
      : socket_("qfix-" + name + "-" + std::to_string(getpid()) + "-" +
                std::to_string(next_number())) {}
  ~Tmux() { tmux("kill-server"); }

  std::string tmux(const std::string& arguments) const {
    return run_command("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null");
  }
  // The terminal is `columns` x `rows`: the screen library's own size unless a test says.
  void start(const std::string& shell_command, int columns = 80, int rows = 25) const {
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
         quoted(shell_command));
  }
  // The terminal made `columns` x `rows`, as an operator resizes a window.
  void resize(int columns, int rows) const {
    tmux("resize-window -t 0 -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  std::string pane() const { return tmux("capture-pane -p -t 0"); }
  void keys(const std::string& names) const { tmux("send-keys -t 0 " + names); }

  // Waits, up to a generous deadline, until `done` holds for the pane; false when it never did.
  template <typename Done>
  bool wait_for(Done done) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(pane())) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool wait_for_text(const std::string& text) const {
    return wait_for([&](const std::string& pane) { return pane.find(text) != std::string::npos; });
  }

 private:
  static int next_number() {
    static int number = 0;
    return ++number;
  }

  std::string socket_;
};
