/*
 * Checks the parser's rules on private option sets, then the printing and exiting of the
 * process-wide set in child processes. Args supplies writable argument memory, Command a set with
 * two options, and each table case gets a fresh pair so that no value carries over. The scrubbing
 * test reads the argument memory back afterwards to see exactly which bytes were cleared.
 */
#include "internal/platform/options/options.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using options::Status;

// A mutable argument vector, as a process receives it.
class Args {
 public:
  Args(std::initializer_list<std::string> args) : storage_(args) {
    // The pointers lead into storage_, so its strings must not be moved or resized after this.
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
  }
  std::span<char* const> Span() const { return pointers_; }
  const std::string& operator[](size_t i) const { return storage_[i]; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

struct Command {
  // Must stay the first member: the references below are initialised by calls on it.
  options::FlagSet set{"drevik"};
  std::string& email = set.String("email", "", "Email/Username for the new user");
  std::string& password = set.String("password", "", "Password for the new user");
};

TEST(FlagSet, AcceptsByTheRules) {
  struct Case {
    std::initializer_list<std::string> args;
    const char* email;
    const char* password;
  };
  // The cases pair what is read with what is left alone. "-email" takes the next argument even if
  // it is "-h" or "--", so no help is shown. After "--", "-", an empty argument or a plain word
  // nothing more is read, which is why a later "-bogus" or "-h" has no effect.
  const Case cases[] = {
      {{}, "", ""},
      {{"-email=a@b", "-password=pw"}, "a@b", "pw"},
      {{"--email", "a@b", "--password", "pw"}, "a@b", "pw"},
      {{"-email=a=b=", "-password="}, "a=b=", ""},
      {{"-email", "-password", "pw"}, "-password", ""},  // stops at "pw"
      {{"-email", "-h"}, "-h", ""},
      {{"-email", "--"}, "--", ""},
      {{"-email", ""}, "", ""},
      {{"-email=one", "-email=two"}, "two", ""},
      {{"-", "-email=a"}, "", ""},
      {{"", "-email=a"}, "", ""},
      {{"word", "-email=a"}, "", ""},
      {{"-email=a", "--", "-password=pw", "-h"}, "a", ""},
      {{"-email=a", "word", "-bogus"}, "a", ""},
      {{"-email=  ", "-password= "}, "  ", " "},
  };
  for (const Case& c : cases) {
    Args args(c.args);
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args)));
    Command command;
    const options::Outcome outcome = command.set.Parse(args.Span());
    EXPECT_EQ(outcome.status, Status::kAccepted) << outcome.message;
    EXPECT_EQ(command.email, c.email);
    EXPECT_EQ(command.password, c.password);
  }
}

TEST(FlagSet, RejectsAndAsksForHelp) {
  struct Case {
    std::initializer_list<std::string> args;
    Status status;
    const char* message;
  };
  // Parsing ends at the first problem or help request: "-x" before "-h" is rejected, "-h" before
  // "-x" is help. An undefined name is reported with one dash and without its value, whereas bad
  // syntax repeats the whole argument.
  const Case cases[] = {
      {{"-Email=a"}, Status::kRejected, "flag provided but not defined: -Email"},
      {{"-e", "a"}, Status::kRejected, "flag provided but not defined: -e"},
      {{"--bogus=x=y"}, Status::kRejected, "flag provided but not defined: -bogus"},
      {{"---email=a"}, Status::kRejected, "bad flag syntax: ---email=a"},
      {{"-=a"}, Status::kRejected, "bad flag syntax: -=a"},
      {{"--=a"}, Status::kRejected, "bad flag syntax: --=a"},
      {{"-email=a", "-password"}, Status::kRejected, "flag needs an argument: -password"},
      {{"-x", "-h"}, Status::kRejected, "flag provided but not defined: -x"},
      {{"-h"}, Status::kHelp, ""},
      {{"--help"}, Status::kHelp, ""},
      {{"-h="}, Status::kHelp, ""},
      {{"-help=no", "-x"}, Status::kHelp, ""},
      {{"-email=a", "-password=b", "-h", "-x"}, Status::kHelp, ""},
  };
  for (const Case& c : cases) {
    Args args(c.args);
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args)));
    Command command;
    const options::Outcome outcome = command.set.Parse(args.Span());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST(FlagSet, OptionListInByteOrderOfNames) {
  options::FlagSet set("./bin/drevik");
  // Defined out of order to show that the list is sorted. "Zed" comes first because capitals
  // precede small letters in byte order.
  set.String("password", "", "Password for the new user");
  set.String("email", "", "Email/Username for the new user");
  set.String("Zed", "x", "capital first");
  EXPECT_EQ(set.OptionList(),
            "Usage of ./bin/drevik:\n"
            "  -Zed string\n"
            "    \tcapital first\n"
            "  -email string\n"
            "    \tEmail/Username for the new user\n"
            "  -password string\n"
            "    \tPassword for the new user\n");
}

TEST(FlagSet, ScrubsEveryValueOfTheOptionInPlace) {
  // "-password" occurs here in four roles: with "=", as the value of "-email", with a separate
  // value, and after "--", where it is not parsed.
  Args args{"-password=secret", "-email", "-password=not-a-value", "--password", "two", "-email=a", "--",
            "-password=unread"};
  Command command;
  ASSERT_EQ(command.set.Parse(args.Span()).status, Status::kAccepted);
  command.set.ScrubValues("password");
  // "-password=" is 10 bytes and "secret" 6, so the length stays 16 and only the value is zeroed.
  // The explicit length keeps the NULs in the expected string.
  EXPECT_EQ(args[0], std::string("-password=\0\0\0\0\0\0", 16));
  EXPECT_EQ(args[2], "-password=not-a-value");  // the email's value
  EXPECT_EQ(args[4], std::string(3, '\0'));
  EXPECT_EQ(args[5], "-email=a");
  // Parsing stopped at "--", so this argument was never recorded as a source.
  EXPECT_EQ(args[7], "-password=unread");
  // The stored copy survives, and it is the later of the two values.
  EXPECT_EQ(command.password, "two");
  EXPECT_EQ(command.email, "a");
}

// The default set prints and ends the process itself.
TEST(DefaultSetDeathTest, HelpExitsZeroAndRejectionExitsTwo) {
  std::string program = "/opt/x/drevik";
  std::string help = "-help";
  std::string bogus = "-bogus=1";
  // The strings are named variables because argv needs writable memory that outlives the call. The
  // closing null is not counted in the 2 passed to Parse.
  char* help_argv[] = {program.data(), help.data(), nullptr};
  char* bogus_argv[] = {program.data(), bogus.data(), nullptr};
  // The option is defined inside the statement, so it exists only in the child process. Defining
  // "email" again in the next check therefore does not abort as a duplicate.
  EXPECT_EXIT(
      {
        options::String("email", "", "Email/Username for the new user");
        options::Parse(2, help_argv);
      },
      testing::ExitedWithCode(0), "^Usage of /opt/x/drevik:\n  -email string\n    \tEmail/Username for the new user\n$");
  // The pattern has no end anchor: it checks the message and the header that follows it, not the
  // rest of the list.
  EXPECT_EXIT(
      {
        options::String("email", "", "Email/Username for the new user");
        options::Parse(2, bogus_argv);
      },
      testing::ExitedWithCode(2), "^flag provided but not defined: -bogus\nUsage of /opt/x/drevik:\n");
}

}  // namespace
