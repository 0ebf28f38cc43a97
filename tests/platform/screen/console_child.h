// Win32 tests that need a console, as the console backend and the console's control events do.
// CTest runs a test without one (Wine gives a program that is not started in a terminal no
// console, and AllocConsole fails there), so such a test runs its body again in a child: the
// test program itself, started on the one test with a role to play and a console made for it.
// CREATE_NO_WINDOW makes a console without a window, on Windows and under Wine alike.
//
//   TEST(ConsoleTest, Something) {
//     if (console_child::role().empty()) {  // the test as CTest runs it
//       const console_child::Result result = console_child::run("child", Console::own);
//       EXPECT_EQ(result.exit_code, 0u) << result.failures;
//       return;
//     }
//     ...  // the body, in the child, on its console
//   }
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/command_line.h"
#include "tests/support/files.h"

namespace console_child {

inline constexpr std::string_view kRoleFlag = "--qfix-console-role=";

// The role this process was started in; "" in the test program as CTest started it.
inline std::string role() {
  const std::string_view line = GetCommandLineA();
  const std::size_t at = line.find(kRoleFlag);
  if (at == std::string_view::npos) {
    return "";
  }
  const std::string_view rest = line.substr(at + kRoleFlag.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

enum class Console {
  own,     // a console of its own (CREATE_NO_WINDOW)
  shared,  // this process's console
  none,    // none at all (DETACHED_PROCESS)
};

struct Result {
  DWORD exit_code;
  std::string failures;  // what the child's failed assertions said
};

// The child's exit code when it did not end within a deadline far beyond any test's (it was then
// ended).
inline constexpr DWORD kDidNotEnd = 0xDEAD;

// The failure messages of a GoogleTest XML report, one a line.
inline std::string failures_of(const std::filesystem::path& report) {
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  std::string out;
  for (std::size_t at = xml.find("<failure message=\""); at != std::string::npos;
       at = xml.find("<failure message=\"", at + 1)) {
    const std::size_t start = at + 18;
    std::string message = xml.substr(start, xml.find('"', start) - start);
    for (const auto& [entity, character] : {std::pair{"&#x0A;", "\n"},
                                            {"&quot;", "\""},
                                            {"&apos;", "'"},
                                            {"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&amp;", "&"}}) {
      for (std::size_t e = message.find(entity); e != std::string::npos;
           e = message.find(entity, e + 1)) {
        message.replace(e, std::string_view(entity).size(), character);
      }
    }
    out += message + "\n";
  }
  return out;
}

// Runs the current test again in a child playing `role`, on `console`, and waits for its end.
inline Result run(std::string_view role, Console console) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const TempDir dir;
  const std::filesystem::path report = dir.path() / "report.xml";
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  const std::string arguments[] = {
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
      std::string("--gtest_output=xml:") + report.string(),
      std::string(kRoleFlag) + std::string(role)};
  std::string command = windows_command::line_of(program, arguments);
  const DWORD flags = console == Console::own    ? CREATE_NO_WINDOW
                      : console == Console::none ? DETACHED_PROCESS
                                                 : 0;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &child)) {
    return {kDidNotEnd, "CreateProcess failed: " + std::to_string(GetLastError())};
  }
  DWORD code = kDidNotEnd;
  if (WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.hProcess, &code);
  } else {
    TerminateProcess(child.hProcess, kDidNotEnd);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return {code, failures_of(report)};
}

// Runs the current test again in a child on `console` and expects it to pass there.
inline void expect_passes_in_child(Console console = Console::own) {
  const Result result = run("child", console);
  EXPECT_EQ(result.exit_code, 0u) << result.failures;
}

// What the console shows: CONOUT$ is always the screen buffer that is active.
class ActiveBuffer {
 public:
  ActiveBuffer()
      : handle_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
  ~ActiveBuffer() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  ActiveBuffer(const ActiveBuffer&) = delete;
  ActiveBuffer& operator=(const ActiveBuffer&) = delete;

  HANDLE handle() const { return handle_; }

  // The characters of `count` cells from (row, column) of the buffer.
  std::wstring text(int row, int column, int count) const {
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(handle_, out.data(), static_cast<DWORD>(count),
                                COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)}, &read);
    out.resize(read);
    return out;
  }

  // The same of the 80x25 screen a backend shows in this buffer, which stands in the middle of a
  // larger window (as the console backend puts it).
  std::wstring screen_text(int row, int column, int count) const {
    const COORD origin = screen_origin();
    return text(origin.Y + row, origin.X + column, count);
  }
  WORD screen_attribute(int row, int column) const {
    const COORD origin = screen_origin();
    return attribute(origin.Y + row, origin.X + column);
  }

  WORD attribute(int row, int column) const {
    WORD attribute = 0;
    DWORD read = 0;
    ReadConsoleOutputAttribute(handle_, &attribute, 1,
                               COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)}, &read);
    return attribute;
  }

  COORD screen_origin() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle_, &info)) {
      return COORD{0, 0};
    }
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
    return COORD{static_cast<SHORT>(info.srWindow.Left + (width > 80 ? (width - 80) / 2 : 0)),
                 static_cast<SHORT>(info.srWindow.Top + (height > 25 ? (height - 25) / 2 : 0))};
  }

  bool cursor_visible() const {
    CONSOLE_CURSOR_INFO cursor{};
    return GetConsoleCursorInfo(handle_, &cursor) && cursor.bVisible;
  }

 private:
  HANDLE handle_;
};

// The console as a program left it, to compare with what it is after a backend had it.
struct ConsoleState {
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  std::wstring top_left;  // the first 20 cells the console shows
  bool cursor_visible = false;
  friend bool operator==(const ConsoleState&, const ConsoleState&) = default;
};

inline ConsoleState console_state() {
  ConsoleState state;
  GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &state.input_mode);
  GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &state.output_mode);
  const ActiveBuffer shown;
  state.top_left = shown.text(0, 0, 20);
  state.cursor_visible = shown.cursor_visible();
  return state;
}

inline std::ostream& operator<<(std::ostream& out, const ConsoleState& state) {
  std::string shown;
  for (const wchar_t c : state.top_left) {
    shown += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out << "input mode 0x" << std::hex << state.input_mode << ", output mode 0x"
             << state.output_mode << std::dec << ", showing \"" << shown << "\", cursor "
             << (state.cursor_visible ? "on" : "off");
}

// Writes `text` at the top left of standard output's screen buffer, for telling it from another.
inline void mark_console(std::wstring_view text) {
  DWORD written = 0;
  WriteConsoleOutputCharacterW(GetStdHandle(STD_OUTPUT_HANDLE), text.data(),
                               static_cast<DWORD>(text.size()), COORD{0, 0}, &written);
}

}  // namespace console_child
