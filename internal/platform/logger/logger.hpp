// logger: the fatal message of the command, one line on standard error.
//
// A line is "YYYY/MM/DD HH:MM:SS " in local time, every number zero-padded,
// then the message, then a line feed unless the message ends with one. No
// zone, fraction, program name or source location is shown.
#pragma once

#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace logger {

// The line for `message` logged at `now` in `zone`.
std::string Line(absl::Time now, const absl::TimeZone& zone, std::string_view message);

// Writes the line for `message` at the present local time (the zone that
// `TZ` selects: timepoint::LocalZone) to standard error in one write, then
// ends the process with status 1 at once, running no clean-up: no
// destructors, no exit handlers.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace logger
