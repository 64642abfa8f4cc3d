// End-to-end tests of the drevik command: the built binary runs as a child
// with an exact argument vector, a raw environment, chosen standard streams
// and a fresh working directory; the tests read what it printed, how it
// ended and what the database file holds afterwards.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "cmd/drevik/test_harness.hpp"
#include "internal/platform/bcrypt/bcrypt.hpp"

namespace {

namespace fs = std::filesystem;
using drevik::Child;
using drevik::Ended;
using drevik::FatalMessage;
using drevik::IsUuidV4;
using drevik::Launch;
using drevik::PipeSignal;
using drevik::Raw;
using drevik::Stream;

constexpr const char* kUsage =
    "Usage: make drevik EMAIL=admin@example.com PASSWORD=change-me\n"
    "Or   : scripts/run ./cmd/drevik -email=admin@example.com -password=change-me\n";

// The option list as printed for a help request and after a rejected option. `program` is argv[0]
// exactly as passed, with any directory part.
std::string OptionList(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -email string\n"
         "    \tEmail/Username for the new user\n"
         "  -password string\n"
         "    \tPassword for the new user\n";
}

// Gives each test an empty directory of its own, in which the children run. Relative database
// names therefore land there, and Files() shows whatever a run left behind.
class Drevik : public testing::Test {
 protected:
  void SetUp() override {
    // A write to a pipe whose reader has gone then fails with an error instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the X characters in place, so it needs this writable string, which
    // afterwards holds the real name.
    std::string pattern = (fs::temp_directory_path() / "drevik-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Symbolic links are resolved here because PasswordLeavesTheProcessList compares a path below
    // dir_ with a link target from /proc, which is already resolved.
    dir_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns only when the child has ended. A test that must watch a running child creates the
  // Child itself.
  Ended Run(const Launch& launch) { return Child(DREVIK_BINARY, launch, dir_).Wait(); }

  // A new database file `name` in the working directory, made from schema.sql.
  void MakeDatabase(const std::string& name) {
    Launch launch{{name, SCHEMA_FILE}};
    const Ended made = Child(MAKE_DATABASE_BINARY, launch, dir_).Wait();
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // One string per account, its columns joined by "|", in the order of insertion.
  std::vector<std::string> Users(const std::string& name) {
    return Raw(dir_ / name).Rows("SELECT id, username, password_hash FROM user ORDER BY rowid");
  }

  // The names in the working directory.
  std::set<std::string> Files() const {
    // Directories and SQLite's side files count too, so a journal left behind makes an exact
    // comparison fail.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

// Both values must be non-empty after parsing. A lone "-", an empty argument, a plain word or "--"
// ends the parsing, so options behind it are not seen. In the last case the repeated option wins
// with its empty value.
TEST_F(Drevik, UsageLinesWhenAnOptionIsEmpty) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-email=", "-password=pw"},
      {"-email=a@b.c"},
      {"-password=pw"},
      {"-email", "-password", "pw"},  // the user name is "-password"; "pw" stops parsing
      {"-", "-email=a@b.c", "-password=pw"},
      {"", "-email=a@b.c", "-password=pw"},
      {"word", "-email=a@b.c", "-password=pw"},
      {"--", "-email=a@b.c", "-password=pw"},
      {"-email=a@b.c", "--", "-password=pw"},
      {"-email=a@b.c", "-password=pw", "-password="},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // DATABASE_FILE names a file that would be created if it were read.
    const Ended ended = Run({.args = args, .env = {"DATABASE_FILE=touched.db"}});
    EXPECT_EQ(ended.out, kUsage);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(Files().empty());
  }
}

// Parsing stops at the first bad argument, so "-x" is reported although "-h" follows. Names are
// case-sensitive and cannot be shortened. The message shows one dash and the name up to the first
// "=", so "--bogus=x=y" is reported as "-bogus".
TEST_F(Drevik, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-Email=a@b.c", "-password=pw"}, "flag provided but not defined: -Email"},
      {{"-e", "a@b.c"}, "flag provided but not defined: -e"},
      {{"--bogus=x=y"}, "flag provided but not defined: -bogus"},
      {{"-email=a@b.c", "-x", "-h"}, "flag provided but not defined: -x"},
      {{"---email=a@b.c"}, "bad flag syntax: ---email=a@b.c"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-email=a@b.c", "-password"}, "flag needs an argument: -password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ended ended = Run({.args = c.args, .env = {"DATABASE_FILE=touched.db"}});
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, c.message + std::string("\n") + OptionList("drevik"));
    EXPECT_EQ(ended.status, 2);
    EXPECT_TRUE(Files().empty());
  }
}

// Help is given as soon as its option is met: "-bogus" behind it is not rejected, and
// "-help=false" still asks for help.
TEST_F(Drevik, HelpShowsTheProgramNameAsInvoked) {
  struct Case {
    std::string argv0;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"drevik", {"-h"}},
      {"./build/cmd/drevik/drevik", {"--help"}},
      {"/usr/local/bin/drevik", {"-help=false"}},
      {"drevik", {"-email=a@b.c", "-password=pw", "-h", "-bogus"}},
  };
  // The default database exists with its table, so a run that wrongly went on to create the
  // account would succeed and leave a row for the last check to find.
  MakeDatabase("vorn.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 + " " + testing::PrintToString(c.args));
    const Ended ended = Run({.args = c.args, .argv0 = c.argv0});
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, OptionList(c.argv0));
    EXPECT_EQ(ended.status, 0);
  }
  EXPECT_TRUE(Users("vorn.db").empty());
}

// Checks a successful run against the one row stored and returns that row
// ("id|username|password_hash").
std::string ExpectCreated(const Ended& ended, const std::vector<std::string>& users) {
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  if (users.size() != 1) {
    ADD_FAILURE() << users.size() << " rows stored";
    return "";
  }
  const std::string& row = users.front();
  const size_t first = row.find('|'), last = row.rfind('|');
  const std::string id = row.substr(0, first), username = row.substr(first + 1, last - first - 1);
  EXPECT_TRUE(IsUuidV4(id)) << id;
  EXPECT_EQ(ended.out, "Successfully created user: " + username + " (ID: " + id + ")\n");
  return row;
}

// Values are stored byte for byte: spaces are kept, "%" is not a format, and only the first "="
// splits an argument. An option without "=" takes the next argument whatever it looks like, even
// "-h" or "--". Of repeated options the last one counts.
TEST_F(Drevik, CreatesTheAccountWithTheValuesAsGiven) {
  // The longest password accepted; PasswordOverSeventyTwoBytesTouchesNoFile covers one byte more.
  const std::string password72(72, 'p');
  struct Case {
    std::vector<std::string> args;
    std::string username;
    std::string password;
  };
  const Case cases[] = {
      {{"-email=a@b.c", "-password=pw"}, "a@b.c", "pw"},
      {{"--email", "a@b.c", "--password", "pw"}, "a@b.c", "pw"},
      {{"-password=x=y", "-email=a=b"}, "a=b", "x=y"},
      {{"-email", "-h", "-password", "pw"}, "-h", "pw"},
      {{"-email", "--", "-password", "--"}, "--", "--"},
      {{"-email=old", "-email=new", "-password=pw"}, "new", "pw"},
      {{"-email=  ", "-password=   "}, "  ", "   "},
      {{"-email=%s%d%%v (ID: x)", "-password=pw", "word", "-h"}, "%s%d%%v (ID: x)", "pw"},
      {{"-email=a@b.c", "-password=pw", "--", "-h"}, "a@b.c", "pw"},
      {{"-email=Üser@例え.jp", "-password=" + password72}, "Üser@例え.jp", password72},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string name = "case" + std::to_string(n++) + ".db";
    // Each case needs its own database, since several use the same user name and ExpectCreated
    // wants exactly one row.
    MakeDatabase(name);
    const Ended ended = Run({.args = c.args, .env = {"DATABASE_FILE=" + name}});
    const std::string row = ExpectCreated(ended, Users(name));
    const size_t last = row.rfind('|');
    EXPECT_EQ(row.substr(row.find('|') + 1, last - row.find('|') - 1), c.username);
    // The hash is salted and differs from run to run, so it can only be verified against the
    // password, not compared with a fixed text.
    EXPECT_TRUE(bcrypt::CompareHashAndPassword(row.substr(last + 1), c.password)) << row;
    EXPECT_EQ(row.substr(last + 1, 7), "$2a$10$");
  }
}

// Unset and empty both mean the default, but three spaces are a file name like any other. The
// variable's name is case-sensitive, and of two entries the first counts.
TEST_F(Drevik, DatabaseFileFromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    std::string file;
  };
  const Case cases[] = {
      {{}, "vorn.db"},
      {{"DATABASE_FILE="}, "vorn.db"},
      {{"database_file=other.db"}, "vorn.db"},
      {{"DATABASE_FILE=   "}, "   "},
      {{"DATABASE_FILE=first.db", "DATABASE_FILE=second.db"}, "first.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    // Every candidate is a usable database, so a run that picks the wrong one succeeds there and
    // is caught by the loop below. The old file goes first because make_database refuses one that
    // exists.
    for (const char* name : {"vorn.db", "   ", "first.db", "second.db", "other.db"}) {
      fs::remove(dir_ / name);
      MakeDatabase(name);
    }
    const Ended ended = Run({.args = {"-email=a@b.c", "-password=pw"}, .env = c.env});
    ExpectCreated(ended, Users(c.file));
    for (const char* name : {"vorn.db", "   ", "first.db", "second.db", "other.db"}) {
      if (name != c.file) {
        EXPECT_TRUE(Users(name).empty()) << name;
      }
    }
  }
}

// The message is the same whether the directory is missing, the file is no database, the table is
// absent or the name is really taken, so it does not tell the cause.
TEST_F(Drevik, EveryStoreFailureReadsAsAnExistingUser) {
  fs::create_directory(dir_ / "adir");
  std::ofstream(dir_ / "garbage.db") << "not a database, not at all\n";
  MakeDatabase("taken.db");
  Raw(dir_ / "taken.db").Exec("INSERT INTO user (id, username, password_hash) VALUES ('x', 'a@b.c', 'h')");
  struct Case {
    std::string dsn;
    std::set<std::string> created;  // by this run
  };
  // What follows a "?" that is not the first character is options, not file name. The bad _txlock
  // value still leaves txlock.db behind, while the vfs and read-only cases create nothing.
  const Case cases[] = {
      {"nodir/x.db", {}},
      {"adir", {}},
      {"garbage.db", {}},
      {"taken.db", {}},
      {"new.db", {"new.db"}},  // created empty; no table `user`
      {"?odd", {"?odd"}},      // a leading "?" is part of the name
      {"txlock.db?_txlock=sometimes", {"txlock.db"}},
      {"vfs.db?vfs=unix&vfs=unix-none", {}},
      {"file:ro.db?mode=ro", {}},
  };
  // Grows from case to case, because all cases share one directory and nothing is removed between
  // them.
  std::set<std::string> expected = {"adir", "garbage.db", "taken.db"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    const Ended ended = Run({.args = {"-email=a@b.c", "-password=pw"}, .env = {"DATABASE_FILE=" + c.dsn}});
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(FatalMessage(ended.err), "Failed to create user: username already exists");
    EXPECT_EQ(ended.status, 1);
    expected.insert(c.created.begin(), c.created.end());
    EXPECT_EQ(Files(), expected);
    // SQLite creates the file on opening but writes no page until something is stored, so its size
    // stays 0.
    for (const std::string& name : c.created) EXPECT_EQ(fs::file_size(dir_ / name), 0u) << name;
  }
  // The failed runs must also leave the existing files as they were.
  std::ifstream garbage(dir_ / "garbage.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(garbage), {}), "not a database, not at all\n");
  EXPECT_EQ(Users("taken.db"), std::vector<std::string>{"x|a@b.c|h"});
}

// The length is checked before the database is touched; otherwise missing.db would appear in the
// directory.
TEST_F(Drevik, PasswordOverSeventyTwoBytesTouchesNoFile) {
  const Ended ended = Run({.args = {"-email=a@b.c", "-password=" + std::string(73, 'p')},
                           .env = {"DATABASE_FILE=missing.db"}});
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(FatalMessage(ended.err),
            "Failed to create user: failed to hash password: bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(ended.status, 1);
  EXPECT_TRUE(Files().empty());
}

// The prefix of a fatal line is local time by TZ. Any second between the
// start and the end of the run may show.
TEST_F(Drevik, FatalLineTimeFollowsTZ) {
  const absl::TimeZone utc = absl::UTCTimeZone();
  absl::TimeZone kathmandu;  // +05:45, far from any whole-hour offset
  // Needs the time zone database on the machine that runs the test.
  ASSERT_TRUE(absl::LoadTimeZone("Asia/Kathmandu", &kathmandu));
  struct Case {
    std::string tz;
    absl::TimeZone zone;
  };
  // An empty TZ means UTC, and so does a zone that cannot be found. A leading ":" and an absolute
  // path are both accepted.
  const Case cases[] = {
      {"TZ=", utc},
      {"TZ=Asia/Kathmandu", kathmandu},
      {"TZ=:Asia/Kathmandu", kathmandu},
      {"TZ=/usr/share/zoneinfo/Asia/Kathmandu", kathmandu},
      {"TZ=No/Such_Zone", utc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const absl::Time before = absl::Now();
    // A password one byte too long is a quick way to a fatal line that needs no database.
    const Ended ended = Run({.args = {"-email=a@b.c", "-password=" + std::string(73, 'p')}, .env = {c.tz}});
    const absl::Time after = absl::Now();
    std::set<std::string> prefixes;
    // Starts at the whole second. For a run from 0.9 s to 2.1 s this gives seconds 0, 1 and 2;
    // stepping from 0.9 would stop after 1.9 and miss second 2.
    for (absl::Time t = absl::FromUnixSeconds(absl::ToUnixSeconds(before)); t <= after; t += absl::Seconds(1)) {
      prefixes.insert(absl::FormatTime("%Y/%m/%d %H:%M:%S ", t, c.zone));
    }
    // The prefix is 20 characters: 10 for the date, 8 for the time and a space after each.
    EXPECT_TRUE(prefixes.count(ended.err.substr(0, 20))) << ended.err;
    EXPECT_EQ(FatalMessage(ended.err),
              "Failed to create user: failed to hash password: bcrypt: password length exceeds 72 bytes");
  }
}

TEST_F(Drevik, BrokenPipeEndsTheRunAtItsLine) {
  MakeDatabase("vorn.db");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Stream out, err;
    PipeSignal pipe_signal;
    size_t users_after;
  };
  // The order matters, as all cases share one database and users_after is the running total. "one"
  // and "two" are stored before their success lines fail, so their rows stay. The second "two" is
  // refused as a duplicate, which produces the fatal line and leaves the total at 2.
  const Case cases[] = {
      {"usage lines", {}, Stream::kBrokenPipe, Stream::kPipe, PipeSignal::kDefault, 0},
      {"usage lines, signal ignored", {}, Stream::kBrokenPipe, Stream::kPipe, PipeSignal::kIgnoredAndBlocked, 0},
      {"option list", {"-x"}, Stream::kPipe, Stream::kBrokenPipe, PipeSignal::kIgnoredAndBlocked, 0},
      {"success line", {"-email=one", "-password=pw"}, Stream::kBrokenPipe, Stream::kPipe, PipeSignal::kDefault, 1},
      {"success line, signal ignored", {"-email=two", "-password=pw"}, Stream::kBrokenPipe, Stream::kPipe,
       PipeSignal::kIgnoredAndBlocked, 2},
      {"fatal line", {"-email=two", "-password=pw"}, Stream::kPipe, Stream::kBrokenPipe,
       PipeSignal::kIgnoredAndBlocked, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended ended = Run({.args = c.args, .out = c.out, .err = c.err, .pipe_signal = c.pipe_signal});
    // The run must die of the signal even when it was started with SIGPIPE ignored and blocked.
    EXPECT_EQ(ended.signal, SIGPIPE);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(Users("vorn.db").size(), c.users_after);
  }
}

// A new file gets the lowest free descriptor, so with standard output closed the database could
// become descriptor 1 and receive the success line. The integrity check below would show such
// damage.
TEST_F(Drevik, ClosedStandardStreamsLoseTheirLinesOnly) {
  struct Case {
    const char* what;
    Stream in, out, err;
  };
  const Case cases[] = {
      {"standard output closed", Stream::kPipe, Stream::kClosed, Stream::kPipe},
      {"all three closed", Stream::kClosed, Stream::kClosed, Stream::kClosed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "closed" + std::to_string(n++) + ".db";
    MakeDatabase(name);
    const Ended ended = Run({.args = {"-email=a@b.c", "-password=pw"},
                             .env = {"DATABASE_FILE=" + name},
                             .in = c.in,
                             .out = c.out,
                             .err = c.err});
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(Users(name).size(), 1u);
    EXPECT_EQ(Raw(dir_ / name).Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// While the run waits for a lock, the process list shows the password's
// arguments blanked and everything else as given.
TEST_F(Drevik, PasswordLeavesTheProcessList) {
  MakeDatabase("locked.db");
  Raw lock(dir_ / "locked.db");
  // The exclusive lock holds the child at its first use of the database. Its busy timeout of 60000
  // ms keeps it waiting there instead of failing at once.
  lock.Exec("BEGIN EXCLUSIVE");
  // Covers both spellings, "-password=VALUE" and "-password VALUE". Both values must be blanked,
  // though only the second is used for the account.
  const std::string first = "first secret", second = "second \"$;' secret";
  Child child(DREVIK_BINARY,
              {.args = {"-password=" + first, "-email=a@b.c", "-password", second},
               .env = {"DATABASE_FILE=locked.db?_pragma=busy_timeout(60000)"}},
              dir_);
  // Once the database file is open, parsing is long done.
  const fs::path fd_dir = "/proc/" + std::to_string(child.Pid()) + "/fd";
  const fs::path locked = dir_ / "locked.db";
  bool opened = false;
  // Polls for up to 6000 x 10 ms = 60 s, as long as the child's busy timeout.
  for (int i = 0; i < 6000 && !opened; ++i) {
    // Descriptors may vanish between listing and reading; with an error code that is just another
    // try, not an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fd_dir, ec)) {
      if (fs::read_symlink(entry.path(), ec) == locked) opened = true;
    }
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(opened);
  std::ifstream cmdline("/proc/" + std::to_string(child.Pid()) + "/cmdline", std::ios::binary);
  const std::string shown(std::istreambuf_iterator<char>(cmdline), {});
  using namespace std::string_literals;
  // Arguments in cmdline end in a zero byte, and a blanked value is zero bytes of the same length.
  // The s suffix is needed because a plain literal would be cut at its first zero byte.
  EXPECT_EQ(shown, "drevik\0-password="s + std::string(first.size(), '\0') + "\0-email=a@b.c\0-password\0"s +
                       std::string(second.size(), '\0') + '\0');
  // Must come before the wait, or the child would stay blocked until its timeout and then fail.
  lock.Exec("COMMIT");
  const Ended ended = child.Wait();
  const std::string row = ExpectCreated(ended, Users("locked.db"));
  EXPECT_TRUE(bcrypt::CompareHashAndPassword(row.substr(row.rfind('|') + 1), second));
}

// The random source fails at the identifier, after the handle is open: the
// handle closes while the fault unwinds, then the diagnostic, status 2.
TEST_F(Drevik, UnrecoverableFaultEndsWithStatusTwo) {
  // With a usable database in place, the failing random source is all that stops the run. The
  // identifier is needed for the insert, so no row may be stored.
  MakeDatabase("vorn.db");
  const Ended ended = Child(FAILING_RANDOM_BINARY, {.args = {"-email=a@b.c", "-password=pw"}}, dir_).Wait();
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "drevik: unrecoverable fault: securerandom: test source exhausted\n");
  EXPECT_EQ(ended.status, 2);
  EXPECT_TRUE(Users("vorn.db").empty());
}

}  // namespace
