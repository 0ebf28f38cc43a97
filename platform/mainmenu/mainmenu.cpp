/*
 * Keeps one process-wide stack of names, shared by the C++ and C functions.
 */
#include "host/mainmenu.h"

#include "platform/mainmenu/module_list.h"

namespace {

std::vector<std::string>& list() {
  // Built on first use, so even static initialisers may push.
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace

namespace mainmenu {

void push_module(std::string name) {
  list().push_back(std::move(name));
}

std::vector<std::string> modules() {
  return list();
}

}  // namespace mainmenu

extern "C" {

QFIX_EXPORT int32_t HOST_CALL filelist_pop(void) {
  // pop_back on an empty vector is undefined behaviour.
  if (list().empty()) {
    return 0;
  }
  list().pop_back();
  return 1;
}

QFIX_EXPORT void HOST_CALL filelist_clear(void) {
  list().clear();
}

}  // extern "C"
