#include "internal/platform/stream/stream.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

void Ignore(int) {}

// A reader that takes small bites and interrupts the writer after each one
// makes write(2) return short counts and EINTR; the text must arrive whole.
TEST(WriteAll, DeliversEverythingThroughShortWritesAndInterrupts) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // no SA_RESTART: interrupted writes return
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::string text(1 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pthread_t writer = pthread_self();
  std::string received;
  std::thread reader([&] {
    char bite[1000];
    ssize_t n;
    while ((n = read(fds[0], bite, sizeof bite)) > 0) {
      received.append(bite, static_cast<size_t>(n));
      pthread_kill(writer, SIGUSR1);
    }
  });
  stream::WriteAll(fds[1], text);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(received == text) << "received " << received.size() << " of " << text.size() << " bytes";
}

TEST(WriteAll, IgnoresAClosedDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  stream::WriteAll(fds[1], "lost\n");  // returns; nothing to see
}

bool IsDevNull(int fd) {
  struct stat got {}, null {};
  return fstat(fd, &got) == 0 && stat("/dev/null", &null) == 0 && got.st_rdev == null.st_rdev &&
         S_ISCHR(got.st_mode);
}

// Started with SIGPIPE ignored and blocked and all three standard streams
// closed: afterwards the streams are /dev/null and a broken pipe kills.
TEST(PrepareStandardStreamsDeathTest, RestoresBrokenPipeSignalAndFillsClosedStreams) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
        close(0);
        close(1);
        close(2);
        stream::PrepareStandardStreams();
        if (!IsDevNull(0) || !IsDevNull(1) || !IsDevNull(2)) _exit(3);
        int fds[2];
        if (pipe(fds) != 0 || fds[0] <= 2 || fds[1] <= 2) _exit(4);
        close(fds[0]);
        stream::WriteAll(fds[1], "x\n");
        _exit(0);
      },
      testing::KilledBySignal(SIGPIPE), "");
}

TEST(PrepareStandardStreams, LeavesOpenStreamsAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(1);
  ASSERT_EQ(dup2(fds[1], 1), 1);
  stream::PrepareStandardStreams();
  stream::WriteAll(1, "kept\n");
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  char got[16] = {};
  EXPECT_EQ(read(fds[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "kept\n");
  close(fds[0]);
}

}  // namespace
