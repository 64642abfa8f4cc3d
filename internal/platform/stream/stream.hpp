// stream: writing whole lines to the standard streams, and making those
// streams safe to write before anything else opens a file.
//
// The command keeps no output buffer: each line is handed to its descriptor
// at once, so it is out before the next step runs and before the process
// ends, and no line is ever cut in two.
#pragma once

#include <string_view>

namespace stream {

// Hands all of `text` to descriptor `fd` with one write(2), writing the rest
// again only when the system took part of it or the call was interrupted.
// Errors are ignored: the text of a failed write is lost. A write to a pipe
// whose reader is gone ends the process by SIGPIPE (see below).
void WriteAll(int fd, std::string_view text);

// Prepares the process's standard streams; call it first thing in `main`.
// - SIGPIPE gets its default action and is unblocked, even when it was
//   ignored or blocked at start, so a write to a broken pipe ends the process.
// - Each of descriptors 0, 1 and 2 that is closed gets /dev/null, so no file
//   opened later can become standard output or error and receive a line.
void PrepareStandardStreams();

}  // namespace stream
