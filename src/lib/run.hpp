#pragma once
// The program's entry: the development flag, the shell's facilities, the setup step and the
// command handler, the application context built on a thread of its own, then the window and
// its event loop until the user closes it.

namespace pulsaran::app {

// Does not return: closing the window ends the process. Start-up failures end it with status 101.
[[noreturn]] void run();

}  // namespace pulsaran::app
