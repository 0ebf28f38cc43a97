// cscape_demo SET [--keep-screen | --pause]: shows the form "screen" of the screen set SET (opened
// with the module's main table) on the terminal backend, in the module's idle colours. Every key is
// counted and the count shown in field 4; Enter on field 0 counts to 2000 in field 5 the way a
// rebuild does, Enter on field 2 ends. Prints "cscape_demo: N keys" once the terminal is
// restored; after a stop signal, which ends the loop, it says so too and exits with 128 and the
// signal's number. With --keep-screen the form is still drawn when the backend ends, as when a
// program ends without closing its screens: the terminal is to be put back all the same. With
// --pause the count to 2000 is followed by two seconds without a call into the library (as a
// rebuild's copy-back follows its walk), then "done" in field 5.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>

#include "module/bindings.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"

namespace {

int keys = 0;
bool pause_after_count = false;

void show_count(ScrScreen* screen, int32_t field, int value) {
  char text[20];
  std::snprintf(text, sizeof text, "%8d", value);
  scr_set_field_text(screen, text, field);
  scr_draw_field(screen, field);
}

uint8_t HOST_CALL count_keys(ScrScreen* screen, int32_t key) {
  show_count(screen, 4, ++keys);
  if (key != cscape::key::enter) {
    return 0;
  }
  if (scr_current_field(screen) == 0) {
    for (int record = 1; record <= 2000; ++record) {
      show_count(screen, 5, record);
    }
    if (pause_after_count) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      scr_set_field_text(screen, "    done", 5);
      scr_draw_field(screen, 5);
    }
    scr_refresh(screen);
  } else if (scr_current_field(screen) == 2) {
    scr_end(screen, 1);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep_screen = argc == 3 && std::string_view(argv[2]) == "--keep-screen";
  pause_after_count = argc == 3 && std::string_view(argv[2]) == "--pause";
  if (argc != 2 && !keep_screen && !pause_after_count) {
    std::fprintf(stderr, "usage: cscape_demo SET [--keep-screen | --pause]\n");
    return 2;
  }
  int stopped_by = 0;
  try {
    cscape::use_terminal();
    ScrSet* set = scr_open_set(argv[1], main_bindings);
    ScrScreen* screen = set != nullptr ? scr_load(set, "screen", 0) : nullptr;
    if (screen == nullptr) {
      cscape::shutdown();
      std::fprintf(stderr, "cscape_demo: no screen in %s\n", argv[1]);
      return 1;
    }
    scr_set_colours(screen, 0x1F, 0x3E, 0x1F);
    scr_set_key_hook(screen, count_keys);
    for (int32_t field = 0; field < 3; ++field) {
      scr_set_field_colours(screen, field, 0x5F, 0x6F);
    }
    scr_set_field_colours(screen, 3, 0x11, 0x11);
    for (int32_t field = 3; field < scr_field_count(screen); ++field) {
      scr_protect_field(screen, field);
    }
    scr_show(screen);
    scr_run(screen);
    if (!keep_screen) {
      scr_close(screen);
    }
    scr_close_set(set);
    stopped_by = cscape::stop_signal();
    cscape::shutdown();
  } catch (const std::exception& error) {
    cscape::shutdown();
    std::fprintf(stderr, "cscape_demo: %s\n", error.what());
    return 1;
  }
  std::printf("cscape_demo: %d keys\n", keys);
  if (stopped_by != 0) {
    std::printf("cscape_demo: stopped by signal %d\n", stopped_by);
    return 128 + stopped_by;
  }
  return 0;
}
