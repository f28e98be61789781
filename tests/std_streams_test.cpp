// The standard streams of a POSIX system under a signal. A signal whose
// handler is installed without SA_RESTART makes a blocked read or write
// fail with EINTR, which is no fault of the stream: the bytes must come
// through all the same. Each test puts a pipe on the stream, blocks on it,
// has the blocked thread signalled, and only then lets the bytes through.
// Last, standard output is told to be a pipe only when it is one: the
// pipeline leaves a pipe's reader a processor.

#include "std_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

std::atomic<int> signals_caught{0};

void catch_signal(int) { ++signals_caught; }

// The thread the signal is for, the number by which Linux names it in
// /proc (0 elsewhere), and whether it is about to make the call that is to
// block: nothing between that and the call sleeps.
struct BlockedThread {
  pthread_t thread;
  long task;
  std::atomic<bool> calling;
};

void init_blocked_thread(BlockedThread& blocked) {
  blocked.thread = pthread_self();
#ifdef __linux__
  blocked.task = syscall(SYS_gettid);
#else
  blocked.task = 0;
#endif
  blocked.calling = false;
}

// Whether the thread sleeps in a call that a signal can break off, as its
// state in /proc shows; where there is no /proc, after a while.
bool asleep(const BlockedThread& blocked) {
  if (!blocked.calling) return false;
  std::ifstream stat("/proc/self/task/" + std::to_string(blocked.task) +
                     "/stat");
  std::string line;
  if (blocked.task == 0 || !std::getline(stat, line)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  // The state follows the command's name, which is in parentheses and may
  // hold any byte.
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() &&
         line[name_end + 2] == 'S';
}

// Signals `blocked` once it sleeps in its call, and returns once the
// handler has run. Every wait is bounded, so that the test ends whatever
// the call does.
void interrupt(const BlockedThread& blocked) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!asleep(blocked) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int caught = signals_caught;
  pthread_kill(blocked.thread, SIGUSR1);
  while (signals_caught == caught &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Puts one end of a pipe on a standard stream and catches SIGUSR1 without
// SA_RESTART; both are undone after the test.
class StandardStreams : public testing::Test {
 protected:
  void SetUp() override {
    signals_caught = 0;
    ASSERT_EQ(pipe(ends_), 0) << std::strerror(errno);
    struct sigaction action {};
    action.sa_handler = catch_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action_), 0);
  }

  void TearDown() override {
    restore_stream();
    sigaction(SIGUSR1, &old_action_, nullptr);
    close(ends_[0]);
    close(ends_[1]);
  }

  // Puts the pipe's end `end` (0 to read, 1 to write) on `stream`.
  void put_on_stream(int stream, int end) {
    put_fd_on_stream(stream, ends_[end]);
  }

  // Puts `fd` on `stream`.
  void put_fd_on_stream(int stream, int fd) {
    std::fflush(stdout);
    stream_ = stream;
    saved_ = dup(stream);
    dup2(fd, stream);
  }

  // Puts the stream back; a test that writes to standard output must do
  // this before it reports anything.
  void restore_stream() {
    if (saved_ < 0) return;
    dup2(saved_, stream_);
    close(saved_);
    saved_ = -1;
  }

  int ends_[2] = {-1, -1};
  int stream_ = -1;
  int saved_ = -1;
  struct sigaction old_action_ {};
};

TEST_F(StandardStreams, ReadInterruptedBySignalGoesOnReading) {
  put_on_stream(0, 0);
  const ByteSource source = open_standard_input();
  BlockedThread reader;
  init_blocked_thread(reader);
  const int writer_end = ends_[1];
  ssize_t sent = 0;
  std::thread signaller([&reader, writer_end, &sent] {
    interrupt(reader);
    sent = write(writer_end, "1 2\n", 4);
  });
  char buffer[16];
  reader.calling = true;
  const long got = source.read(source.context, buffer, sizeof buffer);
  const int read_errno = errno;
  signaller.join();
  ASSERT_EQ(sent, 4);
  EXPECT_EQ(signals_caught, 1);
  ASSERT_EQ(got, 4) << std::strerror(read_errno);
  EXPECT_EQ(std::string(buffer, 4), "1 2\n");
}

TEST_F(StandardStreams, WriteInterruptedBySignalGoesOnWriting) {
  put_on_stream(1, 1);
  const ByteSink sink = open_standard_output();
  // Standard output may have grown the pipe: it is filled as it now is, so
  // that the next write blocks before it has written anything.
  const int reader_end = ends_[0];
  const int writer_end = ends_[1];
  fcntl(writer_end, F_SETFL, O_NONBLOCK);
  static char filler[65536];
  size_t filled = 0;
  for (ssize_t wrote = 0;
       (wrote = write(writer_end, filler, sizeof filler)) > 0;) {
    filled += static_cast<size_t>(wrote);
  }
  fcntl(writer_end, F_SETFL, 0);
  BlockedThread writer;
  init_blocked_thread(writer);
  size_t drained = 0;
  std::thread signaller([&writer, reader_end, filled, &drained] {
    interrupt(writer);
    static char taken[65536];
    while (drained < filled) {
      const ssize_t got = read(reader_end, taken, sizeof taken);
      if (got <= 0) return;
      drained += static_cast<size_t>(got);
    }
  });
  writer.calling = true;
  const long wrote = sink.write(sink.context, "1 2\n", 4);
  const int write_errno = errno;
  signaller.join();
  restore_stream();
  ASSERT_EQ(drained, filled);
  EXPECT_EQ(signals_caught, 1);
  ASSERT_EQ(wrote, 4) << std::strerror(write_errno);
  fcntl(reader_end, F_SETFL, O_NONBLOCK);
  char buffer[16];
  ASSERT_EQ(read(reader_end, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "1 2\n");
}

TEST_F(StandardStreams, OutputIsAPipeOnlyWhenItIsOne) {
  put_on_stream(1, 1);
  const bool on_pipe = standard_output_is_pipe();
  restore_stream();
  EXPECT_TRUE(on_pipe);
  std::FILE* const file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  put_fd_on_stream(1, fileno(file));
  const bool on_file = standard_output_is_pipe();
  restore_stream();
  std::fclose(file);
  EXPECT_FALSE(on_file);
}

}  // namespace
