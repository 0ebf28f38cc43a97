// libqfix.so is the module's library (qfix_module) linked whole; this file only gives the
// shared library a source of its own, which the build needs to make one.
#include "module/qfix.h"
