// The platform's own file calls, for test layers that watch or fault the module's calls and
// then go on to the real ones.
#pragma once

#include "module/file_layer.h"

// The table file_calls_reset() puts in place, whatever file_calls holds now.
inline const FileCalls& platform_file_calls() {
  static const FileCalls calls = [] {
    const FileCalls installed = file_calls;
    file_calls_reset();
    const FileCalls own = file_calls;
    file_calls = installed;
    return own;
  }();
  return calls;
}
