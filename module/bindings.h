// The binding tables handed to the screen library with the module's screen sets: the names
// their screens use resolve through them. Complete from the moment the module is loaded (static
// initialisation from the screen library's addresses) and never changed.
#pragma once

#include "host/cscape.h"

// The main screen set's table: thirteen entries and the end entry.
extern const BindingEntry main_bindings[14];
// Every popup screen set's table: fifteen entries and the end entry.
extern const BindingEntry popup_bindings[16];

// The FieldFuncs records bound as "my_gmenu_funcs": slots 1 and 3 in the main record, slots 1
// to 3 in the popup record.
extern const FieldFuncs main_field_funcs;
extern const FieldFuncs popup_field_funcs;
