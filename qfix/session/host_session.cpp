#include "qfix/session/host_session.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/mainmenu.h"
#include "module/qfix.h"
#include "platform/hostcore/host_core.h"
#include "platform/mainmenu/module_list.h"
#include "platform/screen/cscape_api.h"
#include "qfix/failure.h"
#include "qfix/system/system.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {
namespace {

// The host's records for one start. The host's own records are larger than what the module
// reads; the spare bytes stay zero.
struct HostRecords {
  AppSettings settings{};
  AppLocation location{};
  AppSetInfo set_info{};
  AppContext context{};
  std::string popup_prefix;
};

void copy_name(char (&field)[9], const std::string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), 8));
}

std::unique_ptr<HostRecords> make_records(const HostConfig& config) {
  auto records = std::make_unique<HostRecords>();
  AppSettings& settings = records->settings;
  settings.done_signal = config.done_signal;
  settings.popup_signal_on = config.popup_signal_on ? 1 : 0;
  settings.popup_signal = config.popup_signal;
  settings.main_colour = config.main_colour;
  settings.main_colour2 = config.main_colour2;
  settings.popup_colour_a = config.popup_colour_a;
  settings.popup_colour_b = config.popup_colour_b;
  settings.popup_colour_c = config.popup_colour_c;
  settings.popup_colour_d = config.popup_colour_d;
  settings.fallback_set = config.fallback_set;
  copy_name(records->location.base_dir, config.base_dir);
  copy_name(records->location.module_dir, config.module_dir);
  copy_name(records->location.module_name, config.module_name);
  records->set_info.set_number = config.set_number;
  records->popup_prefix = config.popup_prefix;
  AppContext& context = records->context;
  context.settings = &records->settings;
  context.popup_prefix = records->popup_prefix.c_str();
  context.location = &records->location;
  context.set_info = &records->set_info;
  context.module_flag = 1;
  context.host_value = config.host_value;
  return records;
}

// Ends the backend on every way out of a session.
struct BackendGuard {
  ~BackendGuard() { cscape::shutdown(); }
};

}  // namespace

std::filesystem::path module_library_path() {
  return system::program_directory() / system::module_library_name();
}

SessionOutcome run_module(const HostConfig& config, const SessionOptions& options) {
  // The module's work folder holds its rebuilt files and the tree's lock: reached through no
  // link, so that they are made nowhere but in the tree.
  expect_own_folder(config.layout().work_directory());
  system::ModuleLibrary module(module_library_path());

  // The module's TEMP directory holds the rebuilt files, which the module copies over the live
  // ones with a flushed copy of its own.
  hostcore::configure({config.root_prefix,
                       config.data_prefix,
                       config.identity,
                       config.error_log,
                       config.diagnostic_log,
                       {config.layout().work_directory()}});
  const bool headless = options.keys.has_value();
  cscape::set_diagnostic_sink([headless](std::string_view message) {
    hostcore::diagnostic(message);
    if (headless) {
      std::fprintf(stderr, "qfix: %.*s\n", static_cast<int>(message.size()), message.data());
    }
  });
  BackendGuard guard;
  if (headless) {
    cscape::use_headless(*options.keys, options.screen_dump, options.dump_attributes);
  } else {
    if (!system::is_terminal(0) || !system::is_terminal(1)) {
      throw CommandError("qfix run needs a terminal; without one, give the keys with --keys");
    }
    cscape::use_terminal();
  }
  // A start-up failure is shown on the plain console: the full-screen terminal goes first.
  std::string console_text;
  hostcore::set_console([headless, &options, &console_text](std::string_view text) {
    if (!headless) {
      cscape::shutdown();
    }
    console_text += text;
    std::FILE* console = options.console_on_stderr ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), console);
    std::fflush(console);
  });

  // The host's own menu lies under the module on the list: leaving the module pops only the
  // module's entry, exiting the host clears both.
  filelist_clear();
  mainmenu::push_module("MAIN");
  mainmenu::push_module(config.module_name);
  const auto records = make_records(config);
  cscape::set_frame_observer(options.on_progress);
  cscape::set_signal_observer(options.on_signal);
  module.start(&records->context);
  cscape::set_signal_observer(nullptr);
  cscape::set_frame_observer(nullptr);

  SessionOutcome outcome;
  outcome.start_failed = hostcore::activity().messages > 0;
  outcome.console_text = std::move(console_text);
  outcome.input_ended = cscape::input_ended();
  outcome.left_at_size_notice = cscape::left_at_size_notice();
  outcome.signals = cscape::signals_given();
  outcome.stop_signal = cscape::stop_signal();
  outcome.failed_posts = hostcore::activity().failed_posts;
  outcome.post_failure = hostcore::activity().post_failure;
  hostcore::set_console(nullptr);
  return outcome;
}

}  // namespace qfix_tool
