// The module's binding tables come from its own bindings.cpp object. That object names the
// module's popup key handler, whose file needs the whole module and the host core; the tests
// give it here instead, with the module's behaviour: every key is left to the screen library.
#include "module/popup.h"

uint8_t HOST_CALL popup_special(ScrScreen*, int32_t) {
  return 0;
}
