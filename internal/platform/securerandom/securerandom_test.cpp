#include "internal/platform/securerandom/securerandom.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// True when no 16-byte block of `bytes` (a multiple of 16 long) is all
// zero: a zeroed buffer left partly unfilled fails this, while a filled one
// passes except with probability 2^-128 per block.
bool EveryBlockWritten(const std::vector<unsigned char>& bytes) {
  for (auto block = bytes.begin(); block != bytes.end(); block += 16) {
    if (std::all_of(block, block + 16, [](unsigned char b) { return b == 0; })) return false;
  }
  return true;
}

TEST(Read, FillsBuffersOfEverySize) {
  for (std::size_t size : {0, 16, 256, 272, 4096, 1 << 20}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size);
    EXPECT_FALSE(securerandom::Read(bytes));
    EXPECT_TRUE(EveryBlockWritten(bytes)) << "some bytes were left unfilled";
  }
}

TEST(Read, TwoDrawsDiffer) {
  std::vector<unsigned char> a(16), b(16);
  EXPECT_FALSE(securerandom::Read(a));
  EXPECT_FALSE(securerandom::Read(b));
  EXPECT_NE(a, b);
}

void OnAlarm(int) {}

// A fast interval timer whose signal interrupts system calls instead of
// restarting them, so a large getrandom(2) comes back short.
class Interrupter {
 public:
  Interrupter() {
    struct sigaction action = {};
    action.sa_handler = OnAlarm;
    sigaction(SIGALRM, &action, &old_action_);
    const itimerval every_50us = {{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &every_50us, &old_timer_);
  }
  // Ignoring the signal for a moment discards one that is still pending, as
  // under valgrind, which delivers signals late; the old action would end
  // the process with it.
  ~Interrupter() {
    setitimer(ITIMER_REAL, &old_timer_, nullptr);
    signal(SIGALRM, SIG_IGN);
    sigaction(SIGALRM, &old_action_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  struct sigaction old_action_ = {};
  itimerval old_timer_ = {};
};

TEST(Read, KeepsReadingWhenSignalsCutTheRequestShort) {
  constexpr std::size_t kSize = 4 << 20;
  Interrupter interrupter;

  bool came_back_short = false;
  std::vector<unsigned char> probe(kSize);
  for (int attempt = 0; attempt < 20 && !came_back_short; ++attempt) {
    const ssize_t n = getrandom(probe.data(), probe.size(), 0);
    came_back_short = (n >= 0 && static_cast<std::size_t>(n) < kSize) || (n < 0 && errno == EINTR);
  }
  if (!came_back_short) GTEST_SKIP() << "the signals never cut getrandom(2) short here";

  for (int round = 0; round < 5; ++round) {
    std::vector<unsigned char> bytes(kSize);
    EXPECT_FALSE(securerandom::Read(bytes));
    EXPECT_TRUE(EveryBlockWritten(bytes)) << "round " << round;
  }
}

// Makes every later getrandom(2) of this process fail with `error_number`.
void FailGetrandom(int error_number) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error_number)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(100);  // not the status under test
  }
}

TEST(ReadDeathTest, SystemFailureEndsTheProcessWithStatus2AndTheFailureText) {
  struct Case {
    int error_number;
    const char* diagnostic;
  };
  const Case cases[] = {
      {EIO, "^drevik: secure random source failed: Input/output error\n$"},
      {ENOSYS, "^drevik: secure random source failed: Function not implemented\n$"},
      {999, "^drevik: secure random source failed: Unknown error 999\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    EXPECT_EXIT(
        {
          FailGetrandom(c.error_number);
          unsigned char salt[16];
          (void)securerandom::Read(salt);
          _exit(0);
        },
        testing::ExitedWithCode(2), c.diagnostic);
  }
}

}  // namespace
