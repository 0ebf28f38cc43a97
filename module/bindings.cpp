/*
 * Builds two constant name tables, each closed by an entry with a null name, that tie names to
 * object and handler addresses or to a FieldFuncs record; Appstart passes the main one to
 * scr_open_set.
 */
#include "module/bindings.h"

#include "module/popup.h"

// constinit stops the build if an initialiser would need run-time code, so no static constructor
// can find this record half filled.
constinit const FieldFuncs main_field_funcs = {{scr_menu_fn1, nullptr, scr_menu_fn3}};
constinit const FieldFuncs popup_field_funcs = {{scr_menu_fn1, scr_menu_fn2, scr_menu_fn3}};

// The order of the entries is the screen library's to rely on; keep it.
constinit const BindingEntry main_bindings[14] = {
    {"$0", {}, nullptr},  {"my_gmenu_funcs", {}, &main_field_funcs},
    {"$9", {}, nullptr},  {"NULL", {}, nullptr},
    {"$10", {}, nullptr}, {"sedwin_Class", {.object = sedwin_Class}, nullptr},
    {"$5", {}, nullptr},  {"bd_prompt", {.object = bd_prompt}, nullptr},
    {"$6", {}, nullptr},  {"$1", {}, nullptr},
    {"$4", {}, nullptr},  {"$2", {}, nullptr},
    {"$8", {}, nullptr},  {nullptr, {}, nullptr},
};

// Against the main table this drops "NULL" and adds bd_1, sedmou_GreedyClick and popup_special: 14
// - 1 + 3 = 16. A new entry changes the size in bindings.h too.
constinit const BindingEntry popup_bindings[16] = {
    {"$0", {}, nullptr},
    {"my_gmenu_funcs", {}, &popup_field_funcs},
    {"$9", {}, nullptr},
    {"$10", {}, nullptr},
    {"sedwin_Class", {.object = sedwin_Class}, nullptr},
    {"$5", {}, nullptr},
    {"bd_1", {.object = bd_1}, nullptr},
    {"bd_prompt", {.object = bd_prompt}, nullptr},
    {"$6", {}, nullptr},
    {"sedmou_GreedyClick", {.mouse = sedmou_GreedyClick}, nullptr},
    {"$1", {}, nullptr},
    {"$4", {}, nullptr},
    {"$2", {}, nullptr},
    {"popup_special", {.key = popup_special}, nullptr},
    {"$8", {}, nullptr},
    {nullptr, {}, nullptr},
};
