// Import thunks. A Win32 program or DLL that calls a function of another DLL through an import
// library, without dllimport, calls a thunk of its own: `jmp dword ptr [slot]` (the bytes FF 25
// and the slot's address), the slot being the function's entry in its import address table,
// which the loader fills with the function's address. Whoever takes the address of such a
// function gets the thunk's: the module's binding tables, made when it is linked, hold the
// thunks of sedwin_Class, bd_prompt and bd_1 of its own import library, not the screen library's
// functions.
#pragma once

namespace cscape {

// The function a call of `function` ends in: on Win32 through every import thunk on the way
// (`function` itself when it is no thunk, a thunk whose slot cannot be read ends the way);
// elsewhere `function` itself.
#if defined(_WIN32)
const void* call_target(const void* function);
#else
inline const void* call_target(const void* function) {
  return function;
}
#endif

}  // namespace cscape
