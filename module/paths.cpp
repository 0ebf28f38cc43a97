// Path rules: each is one format over the host's prefixes, the location names and the names of
// paths.h.
#include "module/paths.h"

#include <cstdarg>
#include <cstdio>

#include "host/hostcore.h"
#include "module/module_state.h"

namespace {

// The location names are at most 8 characters; the precision keeps a name that lacks its NUL
// from running on into the next field.
#define LOCATION "%.8s\\%.8s"

// The attribute has the compiler check the arguments of each call against its format. No argument
// may lie inside `out`, since vsnprintf must not read from the buffer it writes; a base path or
// file name therefore needs storage of its own.
__attribute__((format(printf, 3, 4))) int format_path(char* out, std::size_t size,
                                                      const char* format, ...) {
  // With no room at all, not even a NUL is written and `out` stays untouched.
  if (size == 0) {
    return 0;
  }
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(out, size, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, without the NUL, even when it cut the text.
  // With size 260, a length of 259 fits; 260 gives 0 and leaves the first 259 characters,
  // NUL-terminated.
  return length >= 0 && static_cast<std::size_t>(length) < size ? 1 : 0;
}

// The rules put no backslash after this prefix, so it must bring its own separator.
const char* root() {
  return hc_root_prefix();
}
const char* base() {
  return app_location().base_dir;
}
const char* module_dir() {
  return app_location().module_dir;
}

}  // namespace

// "%.2d" gives at least two digits: 3 gives 03, 123 gives 123.
int path_main_set(char* out, std::size_t size, int32_t set_number) {
  // With base APP, module directory FIX, name MAIN and set number 3, the root is followed by
  // APP\FIX\MAIN.L03.
  return format_path(out, size, "%s" LOCATION "\\%.8s%s%.2d", root(), base(), module_dir(),
                     app_location().module_name, kSetExtension, static_cast<int>(set_number));
}

int path_menu(char* out, std::size_t size) {
  return format_path(out, size, "%s" LOCATION "\\%.8s", root(), base(), module_dir(),
                     app_location().module_name);
}

int path_help(char* out, std::size_t size) {
  return format_path(out, size, "%s" LOCATION "\\%s", root(), base(), module_dir(), kHelpSet);
}

int path_report(char* out, std::size_t size) {
  return format_path(out, size, "%s" LOCATION "\\%s", root(), base(), module_dir(), kReportFile);
}

int path_work_dir(char* out, std::size_t size) {
  return format_path(out, size, "%s" LOCATION "\\%s", root(), base(), module_dir(), kWorkFolder);
}

int path_claim(char* out, std::size_t size) {
  return format_path(out, size, "%s" LOCATION "\\%s\\%s", root(), base(), module_dir(), kWorkFolder,
                     kClaimFile);
}

int path_rebuilt(char* out, std::size_t size, const char* file_name) {
  return format_path(out, size, "%s" LOCATION "\\%s\\%s", root(), base(), module_dir(), kWorkFolder,
                     file_name);
}

int path_template(char* out, std::size_t size, const char* file_name) {
  return format_path(out, size, "%s" LOCATION "\\%s\\%s", root(), base(), module_dir(),
                     kTemplateFolder, file_name);
}

int path_live(char* out, std::size_t size, const char* file_name) {
  // Neither a separator nor a location name comes between: the data prefix must end where the file
  // name can follow directly.
  return format_path(out, size, "%s%s", hc_data_prefix(), file_name);
}

int path_popup_set(char* out, std::size_t size, const char* base_path, int32_t set_number) {
  // `base_path` is already a full path, such as one from path_exit_popup_base: a base ending in
  // CHKDOS with number 12 ends in CHKDOS.L12.
  return format_path(out, size, "%s%s%.2d", base_path, kSetExtension, static_cast<int>(set_number));
}

int path_exit_popup_base(char* out, std::size_t size) {
  return format_path(out, size, "%s%s", module_state.context->popup_prefix, kExitPopupSet);
}
