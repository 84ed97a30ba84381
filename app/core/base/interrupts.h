#pragma once

// Requests from outside to end the program: Ctrl+C in a terminal, SIGTERM from a session that
// ends or from `kill`, SIGHUP when the terminal goes away (POSIX); Ctrl+C, Ctrl+Break and the
// console being closed (Windows).
//
// Left to their default action these end the program on the spot, and whatever it was doing
// is left behind: an ffmpeg decoding for nobody, a half-written file in the temp folder. Once
// install() has run, a request instead stops the running work through the same paths a user's
// stop takes (every cancel check answers yes, see callbacks.h, and the process runner ends its
// children), and the program then ends by the request with end_as_requested(). A program that
// has not ended GRACE after the first request, or that gets a second one, kills its children
// and ends at once.

#include <chrono>
#include <functional>

namespace clipwise::interrupts {

inline constexpr std::chrono::seconds GRACE{30};

// Catches the requests (once; later calls do nothing). A request that this process was
// started to ignore (a program started in the background by a shell ignores Ctrl+C) stays
// ignored.
void install();

// Whether the program was asked to end. Safe everywhere, signal handlers included.
bool requested() noexcept;

// Called once, at the first request, on a thread of the interrupt handling's own (the window
// closes itself through it; a command needs none). Replaces the previous callable; an empty one
// removes it. Returns after a call in progress has finished, so that what the callable refers
// to may be destroyed afterwards.
void set_handler(std::function<void()> on_request);

// Ends the process the way the request would have ended it (POSIX: the signal's default
// action, so that a shell sees a program ended by Ctrl+C), after the standard streams are
// flushed. Called once the work has been wound down.
[[noreturn]] void end_as_requested();

namespace detail {

// For the platform part: records a request; true for the first.
bool record(int signal) noexcept;
int recorded_signal() noexcept;
// Runs the handler set with set_handler.
void call_handler();
// Kills the running children and ends the process with `exit_code` without running any more of
// the program.
[[noreturn]] void end_now(int exit_code);

}  // namespace detail

}  // namespace clipwise::interrupts
