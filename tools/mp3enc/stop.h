// The signals that would end the process (HUP, INT, QUIT, TERM, USR1, USR2,
// ALRM, XCPU, XFSZ, PIPE): recorded by the handler, acted on by the workers
// after every interrupted system call and between frames, so that the
// temporaries go and the run exits with 128 + the signal's number.
#pragma once

#include <atomic>

namespace mp3enc {

// Installs the handlers, without SA_RESTART so that a blocked read, write or
// open returns EINTR and the caller sees the request at once.
void install_stop_handlers();

// A closed pipe at an output written in place is a failed write (EPIPE),
// handled where it happens.
void ignore_sigpipe();

// The first stop signal received, 0 while none.
int stop_signal();

// Throws the ToolError of the received signal (exit 128 + its number), if any.
void throw_if_stopped();

}  // namespace mp3enc
