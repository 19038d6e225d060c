// SIGINT and SIGTERM: recorded by the handler, acted on by the workers after
// every interrupted system call and between frames.
#pragma once

#include <atomic>

namespace mp3enc {

// Installs the handlers, without SA_RESTART so that a blocked read, write or
// open returns EINTR and the caller sees the request at once.
void install_stop_handlers();

// The first stop signal received, 0 while none.
int stop_signal();

// Throws the ToolError of the received signal (exit 130 or 143), if any.
void throw_if_stopped();

}  // namespace mp3enc
