#pragma once
// The one handler the shell calls for every command the page invokes.
//
//   shell.invoke_handler(app::dispatch_command);
//
// Names match exactly (letter case included). "is_dev_mode" is answered before this returns;
// every other command runs as its own task that reads its arguments ("state" from the shell's
// registry first, then the page's keys in order), runs the body and answers the page once.
// An argument that cannot be read fails the call, naming the argument, the command and the
// JSON reader's error, and the body does not run.

#include "lib/app_handle.hpp"

namespace pulsaran::app {

// True when the name is one of the program's commands; false leaves the call unanswered for the
// shell's own not-found error.
bool dispatch_command(AppHandle app, Invocation invocation);

}  // namespace pulsaran::app
