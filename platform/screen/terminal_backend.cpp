// The terminal backend: ncurses on standard input and output. The terminal is restored on
// every way out: the destructor (normal end, exceptions that unwind, and the program's way out
// after a stop signal: SIGINT, SIGTERM or SIGHUP, which the library handles), atexit, the
// terminate handler (an exception nobody catches) and restore_terminal_now(), which the
// library's handler calls before it ends the process on a second stop signal. Its blocking
// wait for a key returns as soon as a stop is requested, also when the request comes during
// the wait.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/screen/backend.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/device_backend.h"
#include "platform/screen/key_map.h"
#include "platform/screen/size_notice.h"

namespace cscape {

namespace {

// What a signal handler may use to put the terminal back: async-signal-safe calls only, on
// data prepared while the terminal was set up.
struct RestoreData {
  volatile sig_atomic_t active = 0;
  bool have_termios = false;
  struct termios termios {};
  std::array<char, 256> sequence{};  // leave the alternate screen, plain attributes, cursor on
  std::size_t sequence_length = 0;
};

RestoreData g_restore;

void restore_now() {
  if (g_restore.active == 0) {
    return;
  }
  g_restore.active = 0;
  if (g_restore.sequence_length > 0) {
    const ssize_t ignored =
        ::write(STDOUT_FILENO, g_restore.sequence.data(), g_restore.sequence_length);
    (void)ignored;
  }
  if (g_restore.have_termios) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.termios);
  }
}

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  restore_now();
  if (g_previous_terminate != nullptr) {
    g_previous_terminate();
  }
  std::abort();
}

void at_exit() {
  if (g_restore.active != 0) {
    g_restore.active = 0;
    endwin();
  }
}

void add_capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
    return;
  }
  const std::size_t length = std::strlen(value);
  if (g_restore.sequence_length + length <= g_restore.sequence.size()) {
    std::memcpy(g_restore.sequence.data() + g_restore.sequence_length, value, length);
    g_restore.sequence_length += length;
  }
}

// PC colour numbers (blue = 1, red = 4) in curses' order (red = 1, blue = 4).
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

class TerminalBackend final : public DeviceBackend {
 public:
  TerminalBackend() {
    if (std::getenv("TERM") == nullptr) {
      throw std::runtime_error("the terminal backend needs TERM to be set");
    }
    g_restore.have_termios = ::tcgetattr(STDIN_FILENO, &g_restore.termios) == 0;
    // ncurses takes the character set of the locale when the terminal is set up, and draws the
    // double lines of a frame only in a UTF-8 one (line_drawing()): the operator's is taken for
    // as long as the backend runs.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    program_ctype_ = ctype != nullptr ? ctype : "C";
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      std::setlocale(LC_CTYPE, program_ctype_.c_str());
      throw std::runtime_error("the terminal described by TERM cannot be set up");
    }
    set_term(screen_);
    g_restore.sequence_length = 0;
    add_capability("rmcup");
    add_capability("sgr0");
    add_capability("cnorm");
    add_capability("rmkx");
    g_restore.active = 1;
    install_restorers();

    cbreak();  // Ctrl-C stays a signal
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    set_up_colours();
    wtimeout(stdscr, 0);      // ncurses never waits for a key: wait_input() does
    shown_.fill(Cell{0, 0});  // matches no cell: the first frame draws everything
  }

  ~TerminalBackend() override {
    if (g_restore.active != 0) {
      g_restore.active = 0;
      endwin();
    }
    delscreen(screen_);
    std::setlocale(LC_CTYPE, program_ctype_.c_str());
    std::set_terminate(g_previous_terminate);
  }

  bool shows_frames() const override { return true; }

  // The 80x25 screen in the middle of a larger terminal; on a smaller one, the size notice in
  // plain text, until the terminal is made large enough (a resize redraws all).
  void present(const VirtualScreen& screen) override {
    if (screen.version() == shown_version_ && !redraw_all_) {
      return;
    }
    if (redraw_all_) {
      werase(stdscr);
    }
    notice_shown_ = LINES < kRows || COLS < kColumns;
    if (notice_shown_) {
      if (redraw_all_) {
        int row = 0;
        for (const std::string& line : size_notice(COLS, LINES)) {
          mvaddnstr(row++, 0, line.c_str(), COLS);
        }
        shown_.fill(Cell{0, 0});  // nothing of the screen is shown
      }
      redraw_all_ = false;
      shown_version_ = screen.version();
      wnoutrefresh(stdscr);
      doupdate();
      return;
    }
    const int top = (LINES - kRows) / 2;
    const int left = (COLS - kColumns) / 2;
    const auto cells = screen.cells();
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const std::size_t i = static_cast<std::size_t>(row * kColumns + column);
        if (redraw_all_ || cells[i] != shown_[i]) {
          const cchar_t shown = character(cells[i]);
          mvadd_wch(top + row, left + column, &shown);
          shown_[i] = cells[i];
        }
      }
    }
    redraw_all_ = false;
    shown_version_ = screen.version();
    wnoutrefresh(stdscr);
    doupdate();
  }

  // A new size: ncurses is to repaint the whole terminal too, not only what it knows changed.
  void resized() override {
    redraw_all_ = true;
    clearok(curscr, TRUE);
  }

  void bell() override { beep(); }

 private:
  static void install_restorers() {
    g_previous_terminate = std::set_terminate(on_terminate);
    static const bool registered = std::atexit(at_exit) == 0;
    (void)registered;
  }

  void set_up_colours() {
    if (!has_colors() || start_color() == ERR) {
      return;
    }
    sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 257;
    const int colours = sixteen_ ? 16 : 8;
    for (int bg = 0; bg < colours; ++bg) {
      for (int fg = 0; fg < colours; ++fg) {
        init_pair(static_cast<short>(1 + fg + colours * bg), curses_colour(fg), curses_colour(bg));
      }
    }
    colour_ = true;
  }

  static short curses_colour(int pc) {
    return static_cast<short>(kCursesColour[pc & 7] + ((pc & 8) != 0 ? 8 : 0));
  }

  // The cell as ncurses shows it: the frame characters as its own line-drawing characters
  // (line_drawing()), other characters as glyph() has them, in the cell's colours.
  cchar_t character(Cell cell) const {
    const int fg = cell.attr & 0x0F;
    const int bg = cell.attr >> 4;
    attr_t attributes = (fg & 8) != 0 ? A_BOLD : A_NORMAL;
    short pair = 0;
    if (!colour_) {
      attributes |= bg != 0 ? A_REVERSE : A_NORMAL;
    } else if (sixteen_) {
      attributes = A_NORMAL;
      pair = static_cast<short>(1 + fg + 16 * bg);
    } else {
      pair = static_cast<short>(1 + (fg & 7) + 8 * (bg & 7));
    }
    std::array<wchar_t, CCHARW_MAX + 1> text{L' '};
    if (const cchar_t* line = invisible(cell.attr) ? nullptr : line_drawing(cell.ch)) {
      attr_t line_attributes = A_NORMAL;
      short line_pair = 0;
      getcchar(line, text.data(), &line_attributes, &line_pair, nullptr);
      attributes |= line_attributes;  // the terminal's line-drawing set, where ncurses uses it
    } else if (!invisible(cell.attr)) {
      text[0] = cell.ch >= 0x20 && cell.ch < 0x7F ? static_cast<wchar_t>(cell.ch) : L'?';
    }
    cchar_t out{};
    setcchar(&out, text.data(), attributes, pair, nullptr);
    return out;
  }

  // The frame characters of code page 437 as ncurses' line-drawing characters: in a UTF-8 locale
  // single and double, which ncurses writes as the Unicode box-drawing characters that glyph()
  // gives (and the Windows console shows); elsewhere single only, the terminal's own line-drawing
  // set, which has no double lines (ncurses would draw those with '+', '-' and '|'). Null for any
  // other byte.
  const cchar_t* line_drawing(uint8_t ch) const {
    switch (ch) {
      case 0xB3:
        return WACS_VLINE;
      case 0xC4:
        return WACS_HLINE;
      case 0xDA:
        return WACS_ULCORNER;
      case 0xBF:
        return WACS_URCORNER;
      case 0xC0:
        return WACS_LLCORNER;
      case 0xD9:
        return WACS_LRCORNER;
      case 0xBA:
        return utf8_ ? WACS_D_VLINE : WACS_VLINE;
      case 0xCD:
        return utf8_ ? WACS_D_HLINE : WACS_HLINE;
      case 0xC9:
        return utf8_ ? WACS_D_ULCORNER : WACS_ULCORNER;
      case 0xBB:
        return utf8_ ? WACS_D_URCORNER : WACS_URCORNER;
      case 0xC8:
        return utf8_ ? WACS_D_LLCORNER : WACS_LLCORNER;
      case 0xBC:
        return utf8_ ? WACS_D_LRCORNER : WACS_LRCORNER;
      default:
        return nullptr;
    }
  }

  // The terminal's next input: a character, KEY_RESIZE, or ERR when the input has ended (ended_
  // is then set) or a stop was requested. A blocking read would miss a request that comes just
  // before it starts, and wait for a key the operator may never press; so the request is looked
  // at with the signals held, and they are let in only by the wait for input itself (ppoll),
  // which a signal then always interrupts. The terminal's SIGWINCH is held the same way, so that
  // a resize during the wait is reported at once.
  int wait_input() {
    sigset_t held;
    sigemptyset(&held);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) {
      sigaddset(&held, number);
    }
    bool input_announced = false;
    for (;;) {
      sigset_t usual;
      ::pthread_sigmask(SIG_BLOCK, &held, &usual);
      int c = ERR;
      if (stop_signal() == 0) {
        c = wgetch(stdscr);
        if (c == ERR && input_announced) {
          ended_ = true;  // the input was ready and gave nothing: its end, or an error
        } else if (c == ERR) {
          pollfd input{STDIN_FILENO, POLLIN, 0};
          const int ready = ::ppoll(&input, 1, nullptr, &usual);
          ended_ = ready < 0 && errno != EINTR;
          input_announced = ready > 0;
        }
      }
      ::pthread_sigmask(SIG_SETMASK, &usual, nullptr);
      if (c != ERR || ended_ || stop_signal() != 0) {
        return c;
      }
    }
  }

  // The next key from the terminal: its code, 0 for input that is no key, kResized, or kNoInput
  // when nothing is there (without waiting), the input has ended or a stop was requested
  // (waiting).
  int32_t next_key(bool wait) override {
    if (pending_.empty()) {
      const int c = wait ? wait_input() : wgetch(stdscr);
      if (c == ERR) {
        return kNoInput;
      }
      if (c == KEY_RESIZE) {
        return kResized;
      }
      pending_.push_back(c);
      if (c == 27) {
        // The rest of an escape sequence that ncurses did not know is already buffered.
        for (int more = 0; more < 8; ++more) {
          const int next = wgetch(stdscr);
          if (next == ERR) {
            break;
          }
          pending_.push_back(next);
        }
      }
    }
    const std::vector<int> input(pending_.begin(), pending_.end());
    const DecodedKey decoded = decode_terminal_key(input);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(decoded.used));
    return decoded.code;
  }

  SCREEN* screen_ = nullptr;
  std::string program_ctype_;  // the program's LC_CTYPE before the backend took the operator's
  bool utf8_ = false;          // the operator's locale is a UTF-8 one
  bool colour_ = false;
  bool sixteen_ = false;
  std::array<Cell, kRows * kColumns> shown_{};
  uint64_t shown_version_ = ~uint64_t{0};
  std::deque<int> pending_;
};

}  // namespace

std::unique_ptr<Backend> make_terminal_backend() {
  return std::make_unique<TerminalBackend>();
}

void restore_terminal_now() {
  restore_now();
}

}  // namespace cscape
