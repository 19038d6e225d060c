// Exit codes and the error type every stage of mp3enc reports through.
#pragma once

#include <stdexcept>
#include <string>

namespace mp3enc {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,    // bad command line
    kExitInput = 2,    // input missing, unreadable or not usable audio
    kExitOutput = 3,   // output cannot be created or written
    kExitEncoder = 4,  // the library refused the stream
    kExitInterrupted = 130,  // SIGINT
    kExitTerminated = 143,   // SIGTERM
};

// A failure with the exit code it maps to; what() is the reason, the caller
// prefixes the file name. An empty reason ends the run without a message (a
// reader that closed its end of the pipe).
struct ToolError : std::runtime_error {
    int code;
    ToolError(int c, const std::string &why) : std::runtime_error(why), code(c) {}
};

}  // namespace mp3enc
