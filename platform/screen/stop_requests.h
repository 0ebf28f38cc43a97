// The requests of the operator, a shell or the system that the program stop, while a backend is
// chosen: on Linux the signals SIGINT, SIGTERM and SIGHUP (stop_requests_posix.cpp), on Win32
// the console's control events (stop_requests_windows.cpp), each known by the number of the
// POSIX signal it stands for. The first request is kept for the library to answer as the
// operator's Esc; a second one puts the terminal back (restore_terminal_now()) and ends the
// process at once with 128 and its number.
#pragma once

namespace cscape {

// Starts taking the requests, keeping their earlier handling to give back; does nothing when
// they are taken already.
void take_stop_requests();

// Gives the requests their earlier handling back; does nothing when they are not taken.
void release_stop_requests();

// The number of the first request since the last clear_stop_request(); 0 when none came.
int stop_request();

// Forgets the first request, on the host's thread.
void clear_stop_request();

#if defined(_WIN32)
// An event object (a HANDLE) that is set from a request until clear_stop_request(), for a wait
// that must end when one comes.
void* stop_request_event();
#endif

}  // namespace cscape
