// MainMenu's C++ interface for the host program: the host's list of running modules, the last
// one the current module. The module takes its entry off with filelist_pop (host/mainmenu.h);
// filelist_clear empties the list, which tells the host to end once the module returns.
#pragma once

#include <string>
#include <vector>

// Export mark of this interface; the C functions of host/mainmenu.h are exported by name
// (MainMenu.def on Win32).
#if defined(_WIN32)
#if defined(QFIX_BUILDING_MAINMENU)
#define MAINMENU_API __declspec(dllexport)
#else
#define MAINMENU_API __declspec(dllimport)
#endif
#else
#define MAINMENU_API __attribute__((visibility("default")))
#endif

namespace mainmenu {

// Puts a module's entry on the list, before the host starts the module.
MAINMENU_API void push_module(std::string name);

// The entries now on the list, the first pushed first.
MAINMENU_API std::vector<std::string> modules();

}  // namespace mainmenu
