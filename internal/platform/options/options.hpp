// options: the command-line option parser.
//
// Named text options with a default and a usage text, written "-name=value",
// "-name value", or the same with two dashes. A `FlagSet` parses without
// printing or exiting, so its rules can be tested; the process-wide default
// set (`String`, `Parse`, `ScrubValues` below) prints to standard error and
// ends the process on a help request or a rejected command line.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace options {

// What parsing a command line came to.
enum class Status {
  kAccepted,  // every option read; parsing stopped where the rules say
  kHelp,      // "-h" or "-help" (with or without "=value") was met
  kRejected,  // `Outcome::message` says why
};

struct [[nodiscard]] Outcome {
  Status status = Status::kAccepted;
  // For kRejected: "flag provided but not defined: -NAME",
  // "flag needs an argument: -NAME" or "bad flag syntax: ARGUMENT".
  std::string message;
};

class FlagSet {
 public:
  // `name` is the program's name shown in the option list's header.
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines the text option `name` with its default and usage text and
  // returns the place where parsing stores its value; it stays valid for the
  // life of the set. Defining a name twice is a programming error and
  // aborts the process.
  std::string& String(std::string name, std::string value, std::string usage);

  // Reads `arguments` (the command line after the program's name) from the
  // front:
  //  - parsing ends with no argument left, at an empty argument, at "-" or
  //    an argument without a leading dash (left unread), and after "--"
  //    (consumed);
  //  - one or two leading dashes are stripped; a rest that begins with "-"
  //    or "=" is bad syntax;
  //  - the name ends at the first "=", the value is all after it; without
  //    "=" the next argument is the value, whatever it holds;
  //  - names match exactly; an unknown "h" or "help" is the help request;
  //  - a later value replaces an earlier one.
  // Values are copied; `arguments` are only read, and are remembered for
  // ScrubValues. Nothing is printed.
  Outcome Parse(std::span<char* const> arguments);

  // The option list: "Usage of NAME:" then, for each option in byte order of
  // the names, "  -NAME string" and "    \tUSAGE", every line ended by "\n".
  std::string OptionList() const;

  // Overwrites with zero bytes, in place, every byte of the last Parse's
  // arguments that held a value of option `name` (each occurrence; both the
  // "-name=value" and the "-name value" forms). Run on the process's own
  // argument vector, this takes the values out of the process list. The
  // values already stored are unaffected.
  void ScrubValues(std::string_view name);

 private:
  struct Option {
    std::string value;
    std::string usage;
    std::vector<std::span<char>> sources;  // where values came from
  };

  friend void Parse(int argc, char** argv);

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;  // byte order of names
};

// The process-wide default set. It is named after the program by Parse.

// Defines a text option on the default set; see FlagSet::String.
std::string& String(std::string name, std::string value, std::string usage);

// Parses `argv[1]` to `argv[argc - 1]` on the default set, named `argv[0]`
// exactly as received (an empty name when `argc` is 0). Returns only for an
// accepted command line. A help request writes the option list to standard
// error and ends the process with status 0; a rejected command line writes
// the message line, then the option list, and ends it with status 2.
void Parse(int argc, char** argv);

// FlagSet::ScrubValues on the default set, over the `argv` given to Parse.
void ScrubValues(std::string_view name);

}  // namespace options
