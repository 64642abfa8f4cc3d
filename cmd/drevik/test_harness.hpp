// The harness of the command's end-to-end and stress tests: runs a built
// binary as a child with an exact argument vector, a raw environment and
// chosen standard streams in a given working directory, collects what it
// printed and how it ended, and inspects database files with a raw SQLite
// connection. Failures of the harness itself are reported as GoogleTest
// failures of the running test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace drevik {

// How a standard stream of the child is set up.
enum class Stream {
  kPipe,        // read by the test
  kClosed,      // closed when the child starts
  kBrokenPipe,  // a pipe whose reader is gone
};

// SIGPIPE as the child finds it at start.
enum class PipeSignal { kDefault, kIgnoredAndBlocked };

struct Launch {
  std::vector<std::string> args = {};  // after argv[0]
  std::vector<std::string> env = {};   // raw "NAME=value" entries, in order
  std::string argv0 = "drevik";
  Stream in = Stream::kPipe;  // anything but kClosed: /dev/null
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  PipeSignal pipe_signal = PipeSignal::kDefault;
};

struct Ended {
  std::string out;
  std::string err;
  int status = -1;  // exit status, -1 when ended by a signal
  int signal = 0;
};

// A running child and the read ends of its captured streams. The test
// process must ignore SIGPIPE; the child gets it back as Launch says.
class Child {
 public:
  Child(const std::string& binary, const Launch& launch, const std::filesystem::path& cwd);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills a child that is still running.
  ~Child();

  pid_t Pid() const { return pid_; }

  // Reads the captured streams to their end and reaps the child. A child
  // whose streams are still open at `deadline` is killed, and the test fails.
  Ended Wait(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                              std::chrono::minutes(2));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// A raw SQLite connection for setting up and inspecting a database file.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& path);
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  ~Raw();

  void Exec(const std::string& sql);

  // Every row of `query`, its columns' texts joined by "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& query);

 private:
  sqlite3* db_ = nullptr;
};

// True when `text` has the shape of `pattern`, in which "9" stands for a
// decimal digit, "x" for a lower-case hexadecimal digit and any other
// character for itself.
bool HasShape(std::string_view text, std::string_view pattern);

// True for a version-4 UUID in its lower-case 36-character form.
bool IsUuidV4(std::string_view id);

// The message of a fatal line: the text between the local-time prefix and
// the one closing line feed; for anything else, a text that says so.
std::string FatalMessage(const std::string& err);

}  // namespace drevik
