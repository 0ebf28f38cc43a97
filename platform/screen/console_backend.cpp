// The terminal backend on Win32: the Windows console of standard input and output.
//
// The backend draws on a screen buffer of its own, made active while it runs (as ncurses uses
// the terminal's alternate screen): each frame is one WriteConsoleOutputW of the 80x25 cells of
// the virtual screen at the top left of the buffer's window, the attribute bytes as they are
// (the PC's text attributes are the console's: FOREGROUND_BLUE 1 ... BACKGROUND_INTENSITY 0x80)
// and the code page 437 characters as their Unicode forms. Keys are the console's key events
// (ReadConsoleInputW), decoded by console_key_map.cpp; the input mode keeps Ctrl-C a control
// event (ENABLE_PROCESSED_INPUT), as cbreak keeps it a signal on Linux. The blocking wait for a
// key is a wait for the console's input or the stop request's event, so that a request during
// the wait ends it at once.
//
// The console is put back as the backend found it (the screen buffer that was active, what its
// window showed, the cursor, both modes) on every way out: the destructor (normal end, exceptions
// that unwind, the program's way out after a stop request), atexit, the terminate handlers of
// this library and of the caller of use_terminal() (an exception nobody catches: each DLL and the
// program have their own, see cscape_api.h), SIGABRT (abort(), which every one of them shares in
// msvcrt), and restore_terminal_now(), which the handler of a second stop request calls before it
// ends the process.
//
// Wine 8: a console program started in a Unix terminal gets a console of its own (conhost
// --unix), which shows the active screen buffer on the terminal with escape sequences and turns
// what is typed into key events; ReadConsoleInputW, waits on the input handle,
// WriteConsoleOutputW, ReadConsoleOutputW, CreateConsoleScreenBuffer,
// SetConsoleActiveScreenBuffer and the cursor calls all work there, and Wine puts the terminal's
// own modes back when the program ends. Started without a terminal (pipes or files, as CTest
// runs it) a program has no console at all and AllocConsole fails; a child started with
// CREATE_NO_WINDOW gets a console without a window, as on Windows. Where Wine differs:
// - Making the first screen buffer active again does not redraw the terminal, which keeps
//   showing the backend's cells: the backend writes the cells the first buffer's window held back
//   into it (on Windows that changes nothing).
// - A BEL written to the console is dropped: the bell is Beep(), which Wine turns into a BEL on
//   the terminal (Windows plays a short tone).
// - Esc comes without its character (uChar 0), and Alt with a key as a press of Alt (VK_MENU)
//   before the key with LEFT_ALT_PRESSED; Esc typed twice comes as Alt with Esc. Keys are known
//   by their virtual-key code first, so each gives the code it gives on Windows.
// - Home and End from terminals that send ESC [1~ and ESC [4~ (screen, tmux, the Linux console;
//   rxvt's ESC [7~ and ESC [8~ too) come as key events with neither a virtual-key code nor a
//   character, which cannot be told apart, and are dropped; xterm's ESC [H, ESC [F, ESC OH and
//   ESC OF come as Home and End. The Linux console's F1 to F5 (ESC [[A to ESC [[E) come as Alt
//   with '[' (dropped) and a capital letter.
// - Only Ctrl-C (typed, or SIGINT to the process) comes as a control event: see
//   stop_requests_windows.cpp.
// - The console keeps the size the terminal had when the program started: a resize of the
//   terminal comes as no event and changes no window, so that a terminal too small for the screen
//   keeps the size notice until Esc or F10 leaves.
// - The terminal shows the box-drawing characters only in a UTF-8 locale (Wine writes '?' for
//   each in the C locale).
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/screen/backend.h"
#include "platform/screen/console_key_map.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/device_backend.h"
#include "platform/screen/size_notice.h"
#include "platform/screen/stop_requests.h"

namespace cscape {

namespace {

// ReadConsoleOutputW and WriteConsoleOutputW move at most some tens of kilobytes a call: a
// large window is moved in bands of rows of at most this many cells.
constexpr int kCellsPerCall = 8000;

// Moves the cells of `window` of `buffer` from or to `cells` (row by row, left to right).
template <typename Move>
void by_bands(const SMALL_RECT& window, Move move) {
  const int width = window.Right - window.Left + 1;
  const int height = window.Bottom - window.Top + 1;
  if (width <= 0 || height <= 0) {
    return;
  }
  const int rows_per_call = std::max(1, kCellsPerCall / width);
  for (int row = 0; row < height; row += rows_per_call) {
    const int rows = std::min(rows_per_call, height - row);
    SMALL_RECT band{window.Left, static_cast<SHORT>(window.Top + row), window.Right,
                    static_cast<SHORT>(window.Top + row + rows - 1)};
    move(band, static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
         COORD{static_cast<SHORT>(width), static_cast<SHORT>(rows)});
  }
}

std::vector<CHAR_INFO> read_cells(HANDLE buffer, const SMALL_RECT& window) {
  const int width = window.Right - window.Left + 1;
  const int height = window.Bottom - window.Top + 1;
  std::vector<CHAR_INFO> cells(width > 0 && height > 0 ? static_cast<std::size_t>(width * height)
                                                       : 0);
  by_bands(window, [&](SMALL_RECT band, std::size_t first, COORD size) {
    ReadConsoleOutputW(buffer, cells.data() + first, size, COORD{0, 0}, &band);
  });
  return cells;
}

void write_cells(HANDLE buffer, const SMALL_RECT& window, const std::vector<CHAR_INFO>& cells) {
  const auto width = static_cast<std::size_t>(window.Right - window.Left + 1);
  if (cells.size() < width * static_cast<std::size_t>(window.Bottom - window.Top + 1)) {
    return;
  }
  by_bands(window, [&](SMALL_RECT band, std::size_t first, COORD size) {
    WriteConsoleOutputW(buffer, cells.data() + first, size, COORD{0, 0}, &band);
  });
}

// The console as the backend found it, kept for putting it back from any thread: written on the
// host's thread before `active` is set, read only by whoever clears `active`.
struct RestoreData {
  std::atomic<bool> active{false};
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;  // standard output's screen buffer, active before
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  COORD cursor_position{};
  SMALL_RECT window{};
  std::vector<CHAR_INFO> window_cells;  // what the window showed
};

RestoreData g_restore;

void restore_now() {
  if (!g_restore.active.exchange(false)) {
    return;
  }
  SetConsoleActiveScreenBuffer(g_restore.output);
  write_cells(g_restore.output, g_restore.window, g_restore.window_cells);  // for Wine (above)
  SetConsoleCursorPosition(g_restore.output, g_restore.cursor_position);
  SetConsoleCursorInfo(g_restore.output, &g_restore.cursor);
  SetConsoleMode(g_restore.output, g_restore.output_mode);
  SetConsoleMode(g_restore.input, g_restore.input_mode);
}

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  restore_now();
  if (g_previous_terminate != nullptr) {
    g_previous_terminate();
  }
  std::abort();
}

using SignalHandler = void (*)(int);
SignalHandler g_previous_abort = SIG_DFL;

extern "C" void on_abort(int number) {
  restore_now();
  if (g_previous_abort != SIG_DFL && g_previous_abort != SIG_IGN && g_previous_abort != nullptr) {
    g_previous_abort(number);
  }
}

void at_exit() {
  restore_now();
}

// The UTF-16 form of every character byte, as glyph() has it: box-drawing characters as such,
// bytes outside ASCII that are no frame character as '?'.
const std::array<wchar_t, 256>& unicode_characters() {
  static const std::array<wchar_t, 256> table = [] {
    std::array<wchar_t, 256> out{};
    for (std::size_t ch = 0; ch < out.size(); ++ch) {
      const std::string_view utf8 = glyph(static_cast<uint8_t>(ch));
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]) & 0x3Fu; };
      const unsigned lead = utf8.empty() ? '?' : static_cast<unsigned char>(utf8[0]);
      if (utf8.size() == 3) {
        out[ch] = static_cast<wchar_t>((lead & 0x0Fu) << 12 | byte(1) << 6 | byte(2));
      } else if (utf8.size() == 2) {
        out[ch] = static_cast<wchar_t>((lead & 0x1Fu) << 6 | byte(1));
      } else {
        out[ch] = static_cast<wchar_t>(lead);
      }
    }
    return out;
  }();
  return table;
}

class ConsoleBackend final : public DeviceBackend {
 public:
  ConsoleBackend() {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleMode(input_, &input_mode) || !GetConsoleMode(output, &output_mode) ||
        !GetConsoleScreenBufferInfo(output, &info)) {
      throw std::runtime_error("the terminal backend needs a console on standard input and output");
    }
    buffer_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer_ == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("the console gives no screen buffer for the terminal backend");
    }
    g_restore.input = input_;
    g_restore.output = output;
    g_restore.input_mode = input_mode;
    g_restore.output_mode = output_mode;
    if (!GetConsoleCursorInfo(output, &g_restore.cursor)) {
      g_restore.cursor = CONSOLE_CURSOR_INFO{25, TRUE};
    }
    g_restore.cursor_position = info.dwCursorPosition;
    g_restore.window = info.srWindow;
    g_restore.window_cells = read_cells(output, info.srWindow);
    g_restore.active = true;
    if (!SetConsoleActiveScreenBuffer(buffer_)) {
      restore_now();
      CloseHandle(buffer_);
      throw std::runtime_error("the console does not show the terminal backend's screen buffer");
    }
    install_restorers();
    SetConsoleMode(input_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    const CONSOLE_CURSOR_INFO hidden{g_restore.cursor.dwSize, FALSE};
    SetConsoleCursorInfo(buffer_, &hidden);
  }

  ~ConsoleBackend() override {
    restore_now();
    CloseHandle(buffer_);
    std::set_terminate(g_previous_terminate);
  }

  ConsoleBackend(const ConsoleBackend&) = delete;
  ConsoleBackend& operator=(const ConsoleBackend&) = delete;

  bool shows_frames() const override { return true; }

  // As the terminal backend: the 80x25 screen in the middle of a larger window, the size notice
  // in a smaller one.
  void present(const VirtualScreen& screen) override {
    if (screen.version() == shown_version_ && !redraw_all_) {
      return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    SHORT left = 0;
    SHORT top = 0;
    if (GetConsoleScreenBufferInfo(buffer_, &info)) {
      const int width = info.srWindow.Right - info.srWindow.Left + 1;
      const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
      if (redraw_all_) {
        clear_window(info.srWindow);
      }
      notice_shown_ = width < kColumns || height < kRows;
      if (notice_shown_) {
        if (redraw_all_) {
          SHORT row = info.srWindow.Top;
          for (const std::string& line : size_notice(width, height)) {
            DWORD written = 0;
            WriteConsoleOutputCharacterA(buffer_, line.c_str(), static_cast<DWORD>(line.size()),
                                         COORD{info.srWindow.Left, row++}, &written);
          }
        }
        redraw_all_ = false;
        shown_version_ = screen.version();
        return;
      }
      left = static_cast<SHORT>(info.srWindow.Left + (width - kColumns) / 2);
      top = static_cast<SHORT>(info.srWindow.Top + (height - kRows) / 2);
    }
    const auto& unicode = unicode_characters();
    const auto cells = screen.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      frame_[i].Char.UnicodeChar = invisible(cells[i].attr) ? L' ' : unicode[cells[i].ch];
      frame_[i].Attributes = cells[i].attr;
    }
    SMALL_RECT region{left, top, static_cast<SHORT>(left + kColumns - 1),
                      static_cast<SHORT>(top + kRows - 1)};
    WriteConsoleOutputW(buffer_, frame_.data(), COORD{kColumns, kRows}, COORD{0, 0}, &region);
    redraw_all_ = false;
    shown_version_ = screen.version();
  }

  void bell() override { Beep(750, 100); }

 private:
  // Blanks in the window's cells, in plain attributes: what a new size leaves outside the screen.
  void clear_window(const SMALL_RECT& window) {
    const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
    for (SHORT row = window.Top; row <= window.Bottom; ++row) {
      DWORD done = 0;
      FillConsoleOutputCharacterW(buffer_, L' ', width, COORD{window.Left, row}, &done);
      FillConsoleOutputAttribute(buffer_, 0x07, width, COORD{window.Left, row}, &done);
    }
  }

  static void install_restorers() {
    g_previous_terminate = std::set_terminate(on_terminate);
    static const bool registered = [] {
      g_previous_abort = std::signal(SIGABRT, on_abort);
      return std::atexit(at_exit) == 0;
    }();
    (void)registered;
  }

  // The console's next input: a key's code, 0 for input that is no key (or none yet, after a
  // wait that input ended), kResized, or kNoInput when nothing is there (without waiting), the
  // input has ended (ended_ is then set) or a stop was requested (waiting). A key repeated by the
  // keyboard gives its code as often as the event counts.
  int32_t next_key(bool wait) override {
    if (!pending_.empty()) {
      const int32_t code = pending_.front();
      pending_.pop_front();
      return code;
    }
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &count)) {
      ended_ = true;
      return kNoInput;
    }
    if (count == 0) {
      if (!wait) {
        return kNoInput;
      }
      const std::array<HANDLE, 2> handles = {static_cast<HANDLE>(stop_request_event()), input_};
      const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                 FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0 + 1) {
        return 0;
      }
      ended_ = woken != WAIT_OBJECT_0;
      return kNoInput;
    }
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &read) || read != 1) {
      ended_ = true;
      return kNoInput;
    }
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      return kResized;
    }
    if (record.EventType != KEY_EVENT) {
      return 0;
    }
    const int32_t code = decode_console_key(record.Event.KeyEvent);
    for (WORD more = 1; code != 0 && more < record.Event.KeyEvent.wRepeatCount; ++more) {
      pending_.push_back(code);
    }
    return code;
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  std::array<CHAR_INFO, kRows * kColumns> frame_{};
  uint64_t shown_version_ = ~uint64_t{0};
  std::deque<int32_t> pending_;
};

}  // namespace

std::unique_ptr<Backend> make_terminal_backend() {
  return std::make_unique<ConsoleBackend>();
}

void restore_terminal_now() {
  restore_now();
}

}  // namespace cscape
