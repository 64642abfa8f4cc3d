/*
 * Child's constructor spawns the binary with pipes for its output, Wait reads them until both are
 * closed and then reaps the process, and the destructor kills a child nobody waited for. The
 * members out_, err_ and pid_ carry that state between the calls, with -1 for a stream that is
 * closed or not captured and for a process that is gone. Raw wraps one SQLite handle for its own
 * lifetime. The text checks build on HasShape, which compares character by character against a
 * pattern.
 */
#include "cmd/drevik/test_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace drevik {

namespace {

// Does one read for a stream that poll reported. A hang-up also sets revents, and the read then
// returns 0, so end of file is what closes the descriptor and sets it to -1, which ends the loop
// in Wait.
void Drain(const pollfd& polled, int* fd, std::string* into) {
  if (*fd < 0 || polled.revents == 0) return;
  char buffer[4096];
  const ssize_t n = read(*fd, buffer, sizeof buffer);
  if (n > 0) {
    into->append(buffer, static_cast<size_t>(n));
  } else {
    close(*fd);
    *fd = -1;
  }
}

}  // namespace

Child::Child(const std::string& binary, const Launch& launch, const std::filesystem::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The parent's copies of the write ends. They must be closed after the spawn, or the reads in
  // Wait would never see end of file.
  std::vector<int> child_ends;
  auto setup = [&](int target, Stream stream, int* capture) {
    if (stream == Stream::kClosed) {
      posix_spawn_file_actions_addclose(&actions, target);
      return;
    }
    // Standard input has no capture, so this branch must return before `capture`, which is null
    // here, is used.
    if (target == 0) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      return;
    }
    int fds[2];
    // Close-on-exec keeps the original pipe descriptors out of the child; only the copy made by
    // dup2 survives the exec.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // With the only read end closed before the spawn, the child's writes find no reader. The
    // capture stays -1, so Wait skips this stream.
    if (stream == Stream::kBrokenPipe) {
      close(fds[0]);
    } else {
      *capture = fds[0];
    }
    child_ends.push_back(fds[1]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], target);
  };
  setup(0, launch.in, nullptr);
  setup(1, launch.out, &out_);
  setup(2, launch.err, &err_);
  // The file actions run before the exec, so a relative `binary` is looked up from `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // The child gets the default SIGPIPE back unless it is to start with the
  // signal ignored and blocked.
  sigset_t pipe_only, none;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&none);
  const bool ignored = launch.pipe_signal == PipeSignal::kIgnoredAndBlocked;
  // An ignored signal stays ignored across exec. The empty set therefore passes on the test
  // process's ignored SIGPIPE, while `pipe_only` resets it.
  posix_spawnattr_setsigdefault(&attr, ignored ? &none : &pipe_only);
  posix_spawnattr_setsigmask(&attr, ignored ? &pipe_only : &none);
  // Without these flags the two sets above would have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text = {launch.argv0};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv, envp;
  // Pointers are taken only once `argv_text` is complete, since growing the vector could move the
  // strings they point into.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = launch.env;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv.data(), envp.data());
  EXPECT_EQ(rc, 0) << "cannot run " << binary;
  if (rc != 0) pid_ = -1;
  for (int fd : child_ends) close(fd);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

Child::~Child() {
  // The guard matters because kill with -1 addresses every process the caller may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

// Reads before reaping, so a child that prints more than a pipe holds does not block for good
// while the parent waits for its exit.
Ended Child::Wait(std::chrono::steady_clock::time_point deadline) {
  Ended ended;
  while (out_ >= 0 || err_ >= 0) {
    // poll ignores negative descriptors and reports no events for them, so a finished stream can
    // keep its slot.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The count is checked first because a negative timeout would make poll wait without limit. A
    // remainder of 0.4 ms truncates to 0 and counts as expired.
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "the child did not end in time";
      kill(pid_, SIGKILL);
      break;
    }
    Drain(fds[0], &out_, &ended.out);
    Drain(fds[1], &err_, &ended.err);
  }
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  }
  // A second Wait now returns a default Ended, and the destructor cannot signal a process that has
  // since been given the same id.
  pid_ = -1;
  return ended;
}

Raw::Raw(const std::filesystem::path& path) {
  // Without SQLITE_OPEN_CREATE a missing file fails the test instead of being created empty.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
}

Raw::~Raw() { sqlite3_close(db_); }

void Raw::Exec(const std::string& sql) {
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
}

std::vector<std::string> Raw::Rows(const std::string& query) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  // A failed prepare leaves `stmt` null, which gives an empty result; finalizing null does
  // nothing.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      const auto* text = sqlite3_column_text(stmt, i);
      // The explicit byte count keeps text with embedded NULs whole, and 4 is the length of
      // "NULL". A row of 7 and NULL becomes "7|NULL".
      row.append(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL",
                 text != nullptr ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 4);
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

bool HasShape(std::string_view text, std::string_view pattern) {
  // Equal sizes keep pattern[i] in range below.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    bool fits = c == pattern[i];
    if (pattern[i] == '9') fits = digit;
    if (pattern[i] == 'x') fits = digit || (c >= 'a' && c <= 'f');
    if (!fits) return false;
  }
  return true;
}

bool IsUuidV4(std::string_view id) {
  // The literal 4 fixes the version digit. Index 19 (8+1+4+1+4+1) starts the fourth group, whose
  // first digit holds the variant; it is read only after the shape check has proved 36 characters.
  return HasShape(id, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx") &&
         std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

std::string FatalMessage(const std::string& err) {
  constexpr std::string_view kPrefix = "9999/99/99 99:99:99 ";
  // The first line feed must also be the last character, so text of several lines or without a
  // closing line feed is refused. The 20-character prefix followed by "boom\n" makes 25
  // characters, and the result is the 25-20-1 = 4 characters "boom".
  if (err.size() <= kPrefix.size() || !HasShape(std::string_view(err).substr(0, kPrefix.size()), kPrefix) ||
      err.find('\n') != err.size() - 1) {
    return "not a fatal line: " + err;
  }
  return err.substr(kPrefix.size(), err.size() - kPrefix.size() - 1);
}

}  // namespace drevik
