// End-to-end tests: run the built remsort binary through real pipes and check
// its stdout, stderr and exit status byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef REMSORT_PATH
#error "REMSORT_PATH must name the remsort binary under test"
#endif
#ifndef REMSORT_VERSION
#error "REMSORT_VERSION must be the version of the binary under test"
#endif

namespace {

using namespace std::string_literals;

// The same table runs against a Windows build under Wine. REMSORT_RUNNER
// then names the program that starts the binary, and REMSORT_WINDOWS says
// that the binary's standard streams are in the C runtime's text mode: it
// writes every line end as CR LF (on stderr too) and takes a 0x1A byte as
// the end of its input.
#ifdef REMSORT_RUNNER
const char* const RUNNER = REMSORT_RUNNER;
#else
const char* const RUNNER = nullptr;
#endif
#ifdef REMSORT_WINDOWS
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// Text as the binary under test writes it.
std::string as_written(const std::string& text) {
  if (!WINDOWS) return text;
  std::string written;
  for (const char c : text) {
    if (c == '\n') written += '\r';
    written += c;
  }
  return written;
}

// Bytes as a reader can see them: printable ASCII as is, the rest as \xHH.
std::string escape(const std::string& bytes, size_t limit = 160) {
  std::string shown;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
      shown += hex;
    }
  }
  if (bytes.size() > limit)
    shown += "... (" + std::to_string(bytes.size() - limit) + " more)";
  return shown;
}

// Empty when equal; otherwise where the two first part, with some context, so
// a fault deep inside a large output can be found without dumping all of it.
std::string mismatch(const std::string& want, const std::string& got) {
  if (want == got) return "";
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t from = at < 30 ? 0 : at - 30;
  std::ostringstream text;
  text << "differs at byte " << at << " (expected " << want.size()
       << " bytes, got " << got.size() << ")\n  expected from byte " << from
       << ": \"" << escape(want.substr(from), 90) << "\"\n  actual   from byte "
       << from << ": \"" << escape(got.substr(from), 90) << "\"";
  return text.str();
}

std::string outcome(int wait_status) {
  if (WIFEXITED(wait_status))
    return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Close-on-exec so that no child keeps a copy of a pipe end it was not given;
// a stray write end would keep EOF from arriving, a stray read end would
// keep EPIPE from arriving.
void make_pipe(int ends[2]) {
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ends[0] = ends[1] = -1;
    return;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

struct RunOptions {
  std::vector<std::string> args;
  int stdin_fd =
      -1;  // when set, remsort reads this instead of a pipe fed by the test
  int stdout_fd = -1;  // when set, remsort writes here instead of a pipe
  bool close_stdout = false;
  bool ignore_sigpipe = false;
  bool one_byte_writes = false;
  size_t random_writes_up_to = 0;  // when set, writes of 1 to this many bytes
  size_t hang_up_after =
      SIZE_MAX;  // close our end of stdout once this much has arrived
  int cpus =
      0;  // when set, remsort may run on only the first this many of ours
};

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1,
      err = -1;  // the test's ends of remsort's standard streams
};

Child spawn(const RunOptions& how) {
  // The test writes into pipes that remsort may have stopped reading; such a
  // write must fail with EPIPE rather than kill the test.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> words;
  if (RUNNER != nullptr) words.emplace_back(RUNNER);
  words.emplace_back(REMSORT_PATH);
  words.insert(words.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (how.stdin_fd < 0) make_pipe(in);
  if (how.stdout_fd < 0 && !how.close_stdout) make_pipe(out);
  make_pipe(err);
  const int child_in = how.stdin_fd >= 0 ? how.stdin_fd : in[0];
  const int child_out = how.stdout_fd >= 0 ? how.stdout_fd : out[1];

  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    // An ignored signal stays ignored across exec, so set remsort's SIGPIPE
    // disposition explicitly instead of inheriting ours.
    signal(SIGPIPE, how.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(child_in, 0);
    if (how.close_stdout) {
      close(1);
    } else {
      dup2(child_out, 1);
    }
    dup2(err[1], 2);
    cpu_set_t ours;
    if (how.cpus > 0 && sched_getaffinity(0, sizeof ours, &ours) == 0) {
      cpu_set_t kept;
      CPU_ZERO(&kept);
      int left = how.cpus;
      for (size_t cpu = 0; cpu < CPU_SETSIZE && left > 0; ++cpu) {
        if (CPU_ISSET(cpu, &ours)) {
          CPU_SET(cpu, &kept);
          --left;
        }
      }
      sched_setaffinity(0, sizeof kept, &kept);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child.pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

struct Result {
  std::string out, err;
  int status = 0;  // as waitpid reports it
};

constexpr auto HANG_GUARD = std::chrono::seconds(30);

// Feeds stdin while draining stdout and stderr, so neither side can block
// the other however large the case.
Result run_once(const std::string& input, const RunOptions& how) {
  Child child = spawn(how);
  Result result;
  if (child.in >= 0) fcntl(child.in, F_SETFL, O_NONBLOCK);
  if (input.empty()) close_fd(child.in);
  size_t sent = 0;
  // In one-byte mode the next byte waits until FIONREAD shows that remsort
  // has taken the last one, so every read it makes returns exactly one byte.
  // Random writes wait the same way, so the reads follow their sizes.
  bool awaiting_take = false;
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> write_size(
      1, std::max<size_t>(how.random_writes_up_to, 1));
  auto last_progress = std::chrono::steady_clock::now();

  while (child.in >= 0 || child.out >= 0 || child.err >= 0) {
    if (awaiting_take) {
      int queued = 0;
      if (ioctl(child.in, FIONREAD, &queued) != 0 || queued == 0) {
        awaiting_take = false;
        last_progress = std::chrono::steady_clock::now();
      }
    }
    pollfd fds[3] = {};
    fds[0].fd = child.in;
    fds[0].events = awaiting_take ? short{0} : static_cast<short>(POLLOUT);
    fds[1].fd = child.out;
    fds[1].events = POLLIN;
    fds[2].fd = child.err;
    fds[2].events = POLLIN;
    const int ready = poll(fds, 3, awaiting_take ? 1 : 1000);
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    if (ready <= 0) {
      if (std::chrono::steady_clock::now() - last_progress > HANG_GUARD) {
        ADD_FAILURE() << "remsort made no progress for 30 s; killed";
        kill(child.pid, SIGKILL);
        break;
      }
      continue;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      close_fd(child.in);  // remsort closed its stdin, typically by exiting
    } else if (fds[0].revents & POLLOUT) {
      const size_t most = how.one_byte_writes            ? 1
                          : how.random_writes_up_to != 0 ? write_size(random)
                                                         : 65536;
      const size_t chunk = std::min<size_t>(input.size() - sent, most);
      const ssize_t wrote = write(child.in, input.data() + sent, chunk);
      if (wrote > 0) {
        sent += static_cast<size_t>(wrote);
        awaiting_take = how.one_byte_writes || how.random_writes_up_to != 0;
        last_progress = std::chrono::steady_clock::now();
        if (sent == input.size()) close_fd(child.in);
      } else if (errno != EAGAIN && errno != EINTR) {
        close_fd(child.in);
      }
    }
    for (int k = 1; k <= 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int& fd = k == 1 ? child.out : child.err;
      std::string& sink = k == 1 ? result.out : result.err;
      char buffer[65536];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<size_t>(got));
        last_progress = std::chrono::steady_clock::now();
        if (k == 1 && sink.size() >= how.hang_up_after) close_fd(fd);
      } else if (got == 0 || errno != EINTR) {
        close_fd(fd);
      }
    }
  }
  close_fd(child.in);
  close_fd(child.out);
  close_fd(child.err);
  while (waitpid(child.pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Now and then, with many programs starting at once, Wine fails to start
// one at all and says so on its standard output. Where the test owns the
// streams, such a run is made again.
Result run_remsort(const std::string& input, const RunOptions& how = {}) {
  const bool may_retry =
      RUNNER != nullptr && how.stdin_fd < 0 && how.stdout_fd < 0;
  Result result = run_once(input, how);
  for (int again = 0;
       again < 2 && may_retry &&
       result.out.rfind("Application could not be started", 0) == 0;
       ++again) {
    result = run_once(input, how);
  }
  return result;
}

struct E2ECase {
  std::string name;
  std::string input;
  std::string out;
  int status;
  std::string err;
};

void PrintTo(const E2ECase& c, std::ostream* os) {
  *os << c.name << " \"" << escape(c.input) << "\"";
}

std::string fault(const std::string& where, const std::string& message) {
  return "remsort: stdin:" + where + ": " + message + "\n";
}

const std::string END_BEFORE_PAIR =
    "input ended before the terminating pair \"0 0\"";

std::string not_integer(int case_number, const std::string& token) {
  return "case " + std::to_string(case_number) +
         ": expected an integer, found \"" + token + "\"";
}

// A row whose diagnostic differs on Windows, where text mode reads the input.
E2ECase on_windows(E2ECase row, const std::string& windows_err) {
  if (WINDOWS) row.err = windows_err;
  return row;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::vector<E2ECase> table_rows() {
  return {
      // Well-formed streams.
      {"TerminatingPairWithoutNewline", "0 0", "0 0\n", 0, ""},
      {"EmptyCase", "0 7 0 0", "0 7\n0 0\n", 0, ""},
      {"OneValueZeroModulus", "1 0 5 0 0", "1 0\n5\n0 0\n", 0, ""},
      {"ValuesAcrossLines", "3 3\n1\n2 3 0 0", "3 3\n3\n1\n2\n0 0\n", 0, ""},
      {"HeaderEchoesValuesRead", "+2 007 -4 4 0 -0", "2 7\n-4\n4\n0 0\n", 0,
       ""},
      {"SignNeedsNoBlank", "2 5 7-3 2 5 5+3 1 3-4 0 0",
       "2 5\n-3\n7\n2 5\n5\n3\n1 3\n-4\n0 0\n", 0, ""},
      {"AllSixWhiteSpaceBytes", "2\t3\n5\v\f\r 4\t0\n0", "2 3\n4\n5\n0 0\n", 0,
       ""},
      {"ValuesKeepLow32Bits",
       "1 2 4294967301 3 1 2147483648 -2147483649 "
       "000000000000000000000000000042 0 0",
       "1 2\n5\n3 1\n2147483647\n-2147483648\n42\n0 0\n", 0, ""},
      // Runs of 25, 29 and 41 digits, whose digits after the first sixteen
      // (or 32) are carried on by 10^9 and 10^13.
      {"LongRunsKeepLow32Bits",
       "4 7 1000000000000000000000000 -10000000000000000000000000123 "
       "12345678901234567890123456789 "
       "10000000000000000000000000000000000000009 0 0",
       "4 7\n-268435579\n-1593835520\n9\n1849262357\n0 0\n", 0, ""},
      {"ModulusOneBelowAPowerOfTen", "1 999999 5 0 0", "1 999999\n5\n0 0\n", 0,
       ""},
      {"CountModulusAndTerminatorWrapToo",
       "4294967297 5 9 -4294967295 3 8 1 4294967296 6 4294967296 -4294967296",
       "1 5\n9\n1 3\n8\n1 0\n6\n0 0\n", 0, ""},
      {"OrderingRule",
       "6 3 1 2 3 4 5 6\n6 -3 1 2 3 4 5 6\n4 3 -1 -2 2 1\n3 10 1 11 21\n3 10 "
       "22 2 12\n"
       "4 3 1 4 7 10\n3 3 -1 -4 -7\n7 1 5 -5 0 3 -3 8 -8\n4 5 7 2 7 2\n3 10 21 "
       "2 11\n0 0\n",
       "6 3\n3\n6\n1\n4\n5\n2\n6 -3\n3\n6\n1\n4\n5\n2\n4 3\n-2\n-1\n1\n2\n3 "
       "10\n21\n11\n1\n"
       "3 10\n2\n12\n22\n4 3\n7\n1\n4\n10\n3 3\n-1\n-7\n-4\n7 "
       "1\n5\n3\n-3\n-5\n-8\n0\n8\n"
       "4 5\n7\n7\n2\n2\n3 10\n21\n11\n2\n0 0\n",
       0, ""},
      {"IntMinByMinusOne", "3 -1 -2147483648 5 2147483647 0 0",
       "3 -1\n2147483647\n5\n-2147483648\n0 0\n", 0, ""},
      {"IntMinModulus", "5 -2147483648 -2147483648 2147483647 -1 0 1 0 0",
       "5 -2147483648\n-1\n-2147483648\n0\n1\n2147483647\n0 0\n", 0, ""},
      {"NothingParsedAfterTerminatingPair", "0 0 9 9 \xFF+ --\x00 1"s, "0 0\n",
       0, ""},
      {"TerminatingPairNeedsNoBlankAfter", "1 1 1 0 0x", "1 1\n1\n0 0\n", 0,
       ""},

      // End of input.
      {"EmptyInput", "", "", 1, fault("1:1", END_BEFORE_PAIR)},
      {"OnlyWhiteSpace", " \n\t", "", 1, fault("2:2", END_BEFORE_PAIR)},
      {"EndAfterPairAtLineStart", "1 5\n", "", 1,
       fault("2:1", "case 1: input ended after 0 of 1 values")},
      {"EndAfterPair", "1 5", "", 1,
       fault("1:4", "case 1: input ended after 0 of 1 values")},
      {"EndInsideValues", "2 3 1 2\n3 4 7 8", "2 3\n1\n2\n", 1,
       fault("2:8", "case 2: input ended after 2 of 3 values")},
      {"EndInsideValuesCrLf", "3 2\r\n1\r\n2\r\n", "", 1,
       fault("4:1", "case 1: input ended after 2 of 3 values")},
      {"EndInsideTerminatingPair", "1 1 1\n0", "1 1\n1\n", 1,
       fault("2:2", END_BEFORE_PAIR)},
      {"NegativeCountThenEnd", "0 4 -1", "0 4\n", 1,
       fault("1:7", END_BEFORE_PAIR)},

      // Limits on the pair.
      {"NegativeCount", "1 1 1\n-1 5 0 0", "1 1\n1\n", 1,
       fault("2:1", "case 2: count -1 is outside 0..10001")},
      {"CountAboveLimit", "  +010002 1 0 0", "", 1,
       fault("1:3", "case 1: count 10002 is outside 0..10001")},
      {"CountWrapsNegative", "2147483648 1", "", 1,
       fault("1:1", "case 1: count -2147483648 is outside 0..10001")},
      {"CountCheckedOnlyAfterWholePair", "-1 x", "", 1,
       fault("1:4", not_integer(1, "x"))},
      {"ZeroModulusThenEnd", "2 0", "", 1,
       fault("1:3", "case 1: modulus 0 cannot order 2 values")},
      {"ZeroModulusAfterCarriageReturn", "1 7 3\r\n2 \r0 5 6 0 0", "1 7\n3\n",
       1, fault("2:4", "case 2: modulus 0 cannot order 2 values")},
      {"ZeroModulusMaximumCount", "10001 -0", "", 1,
       fault("1:7", "case 1: modulus 0 cannot order 10001 values")},

      // Tokens that are not integers.
      {"LetterWhereCountExpected", "1 2 3 x\f9 0 0", "1 2\n3\n", 1,
       fault("1:7", not_integer(2, "x"))},
      {"LettersRightAfterDigits", "2 3 5xyz 4", "", 1,
       fault("1:6", not_integer(1, "xyz"))},
      {"LoneSign", "1 1 1\n1 2 + 3", "1 1\n1\n", 1,
       fault("2:5", not_integer(2, "+"))},
      {"DoubledSign", "--5 1", "", 1, fault("1:1", not_integer(1, "--5"))},
      {"SignAtEndOfInput", "2 3 7-", "", 1, fault("1:6", not_integer(1, "-"))},
      {"SignBeforeNonAscii", "1 2 +\xFF", "", 1,
       fault("1:5", not_integer(1, "+\\xFF"))},
      {"NulByte", "1 1 1\n\0ab 0 0"s, "1 1\n1\n", 1,
       fault("2:1", not_integer(2, "\\x00ab"))},
      // In text mode 0x1A ends the input; elsewhere it is a byte like others.
      on_windows({"SubstituteByte", "1 5 \x1A", "", 1,
                  fault("1:5", not_integer(1, "\\x1A"))},
                 fault("1:5", "case 1: input ended after 0 of 1 values")),
      on_windows({"SubstituteByteAfterCase",
                  "2 3 1 2\n\x1A"
                  "0 0\n",
                  "2 3\n1\n2\n", 1, fault("2:1", not_integer(2, "\\x1A0"))},
                 fault("2:1", END_BEFORE_PAIR)),
      {"DeleteByteInTerminatingPair", "0 \x7F", "", 1,
       fault("1:3", not_integer(1, "\\x7F"))},
      {"ByteOrderMark",
       "\xEF\xBB\xBF"
       "1 5 3 0 0",
       "", 1,
       fault("1:1", not_integer(1,
                                "\\xEF\\xBB\\xBF"
                                "1"))},
      {"LongTokenCutAt20Bytes", "1 2 abcdefghijklmnopqrstuvwxyz", "", 1,
       fault("1:5", not_integer(1, "abcdefghijklmnopqrst"))},
      {"TokenCutBeforeEscaping", "1 2 " + std::string(19, 'a') + "\xC3\xA9", "",
       1, fault("1:5", not_integer(1, std::string(19, 'a') + "\\xC3"))},
      {"QuoteAndBackslashAsIs", "1 2 a\\\"b", "", 1,
       fault("1:5", not_integer(1, "a\\\"b"))},
      // Every byte escaped: the diagnostic shows 80 bytes for 20.
      {"EscapedTokenCutAt20Bytes", "1 5 " + std::string(24, '\x80') + " 0 0",
       "", 1, fault("1:5", not_integer(1, repeated("\\x80", 20)))},
  };
}

void expect_outcome(const E2ECase& c, const Result& r) {
  SCOPED_TRACE("input: \"" + escape(c.input) + "\"");
  const std::string diff = mismatch(as_written(c.out), r.out);
  EXPECT_TRUE(diff.empty()) << "stdout " << diff;
  EXPECT_EQ(r.err, as_written(c.err)) << "stderr";
  EXPECT_EQ(outcome(r.status), "exit " + std::to_string(c.status));
}

class EndToEnd : public testing::TestWithParam<E2ECase> {};

TEST_P(EndToEnd, InputInOnePiece) {
  expect_outcome(GetParam(), run_remsort(GetParam().input));
}

// Every token, and every line break, lands on a read boundary somewhere.
TEST_P(EndToEnd, InputInOneByteWrites) {
  RunOptions how;
  how.one_byte_writes = true;
  expect_outcome(GetParam(), run_remsort(GetParam().input, how));
}

// Reads of every size, cutting tokens and line ends at random places.
TEST_P(EndToEnd, InputInRandomBlocks) {
  RunOptions how;
  how.random_writes_up_to = 13;
  expect_outcome(GetParam(), run_remsort(GetParam().input, how));
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(table_rows()),
                         [](const testing::TestParamInfo<E2ECase>& row) {
                           return row.param.name;
                         });

// /dev/full, on which every write fails with ENOSPC, opened for writing;
// -1 where the system has none.
int open_full_device() { return open("/dev/full", O_WRONLY | O_CLOEXEC); }

// Only a command line of exactly one of the two questions is answered;
// those that come near one are ignored like any other.
TEST(Arguments, AreIgnored) {
  const E2ECase samples[] = {
      {"ok", "3 10 21 2 11 0 0", "3 10\n21\n11\n2\n0 0\n", 0, ""},
      {"fault", "1 5 3\n5x", "1 5\n3\n", 1, fault("2:2", not_integer(2, "x"))},
  };
  const std::vector<std::string> arg_lists[] = {
      {"--help", "x"},
      {"x", "--version"},
      {"--version", "--help"},
      {"-h"},
      {"--versions"},
      {"--HELP"},
      {"-"},
      {"/nonexistent/input", "-x", "0 0"},
      {""}};
  for (const auto& args : arg_lists) {
    std::string shown;
    for (const std::string& arg : args) shown += " \"" + arg + "\"";
    SCOPED_TRACE("arguments:" + shown);
    RunOptions how;
    how.args = args;
    for (const E2ECase& sample : samples)
      expect_outcome(sample, run_remsort(sample.input, how));
  }
}

// Each answer goes to standard output with status 0, without a look at
// standard input: it stays open here, with nothing in it, so that a binary
// that read it would hang.
TEST(Arguments, LoneHelpOrVersionIsAnswered) {
  for (const char* question : {"--help", "--version"}) {
    SCOPED_TRACE(question);
    int held_open[2] = {-1, -1};
    make_pipe(held_open);
    RunOptions how;
    how.args = {question};
    how.stdin_fd = held_open[0];
    const Result r = run_remsort("", how);
    close_fd(held_open[0]);
    close_fd(held_open[1]);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(outcome(r.status), "exit 0");
    if (question == "--version"s) {
      EXPECT_EQ(r.out, as_written("remsort " REMSORT_VERSION "\n"));
      continue;
    }
    // The text as it reads on Linux; on Windows each line ends in CR LF.
    std::string text = r.out;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(r.out, as_written(text));
    const std::string first_line = "usage: remsort <INPUT >OUTPUT\n";
    EXPECT_EQ(text.substr(0, first_line.size()), first_line);
    // Every line fits a terminal of 80 columns, and the text ends a line.
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    }
    EXPECT_EQ(start, text.size()) << "the text's last line has no end";
  }
}

// An answer that standard output cannot take is a write error like any
// other.
TEST(Arguments, AnswerThatCannotBeWrittenIsAWriteError) {
  const int full = open_full_device();
  if (full < 0) GTEST_SKIP() << "no /dev/full to write to";
  for (const char* question : {"--help", "--version"}) {
    SCOPED_TRACE(question);
    RunOptions how;
    how.args = {question};
    how.stdout_fd = full;
    const Result r = run_remsort("", how);
    EXPECT_EQ(r.err, as_written("remsort: write error: "s +
                                std::strerror(ENOSPC) + "\n"));
    EXPECT_EQ(outcome(r.status), "exit 2");
  }
  close(full);
}

// The stream that tests/damaged_input_test.cpp cuts and spoils at every
// byte, whole and with a few of the same faults, to see the whole diagnostic
// and the exit status as a user does.
TEST(DamagedInput, ThroughTheBinary) {
  const std::string s = "3 10\r\n21 -12 7\n0 +5\v2 -3 8-4\n1 0\f 9\t\n0 0\n";
  std::string minus_spoilt = s;
  minus_spoilt[s.find("-12")] = 'x';
  std::string form_feed_spoilt = s;
  form_feed_spoilt[s.find('\f')] = 'x';
  const E2ECase damaged[] = {
      {"whole stream", s, "3 10\n-12\n21\n7\n0 5\n2 -3\n-4\n8\n1 0\n9\n0 0\n",
       0, ""},
      {"cut among the values", s.substr(0, s.find("8-4") + 1),
       "3 10\n-12\n21\n7\n0 5\n", 1,
       fault("3:12", "case 3: input ended after 1 of 2 values")},
      {"cut inside the closing pair", s.substr(0, s.size() - 2),
       "3 10\n-12\n21\n7\n0 5\n2 -3\n-4\n8\n1 0\n9\n", 1,
       fault("5:3", END_BEFORE_PAIR)},
      {"cut after a sign", s.substr(0, s.find('+') + 1), "3 10\n-12\n21\n7\n",
       1, fault("3:3", not_integer(2, "+"))},
      {"sign spoilt", minus_spoilt, "", 1, fault("2:4", not_integer(1, "x12"))},
      {"white space spoilt", form_feed_spoilt,
       "3 10\n-12\n21\n7\n0 5\n2 -3\n-4\n8\n", 1,
       fault("4:4", not_integer(4, "x"))},
  };
  for (const E2ECase& c : damaged) {
    SCOPED_TRACE(c.name);
    expect_outcome(c, run_remsort(c.input));
  }
}

bool ordered_before(int32_t a, int32_t b, int32_t modulus) {
  const int64_t remainder_a = int64_t{a} % modulus;
  const int64_t remainder_b = int64_t{b} % modulus;
  if (remainder_a != remainder_b) return remainder_a < remainder_b;
  const bool odd_a = (static_cast<uint32_t>(a) & 1u) != 0;
  const bool odd_b = (static_cast<uint32_t>(b) & 1u) != 0;
  if (odd_a != odd_b) return odd_a;
  return odd_a ? a > b : a < b;
}

// Whole cases, each ending with "\n", and what remsort writes for them.
struct LargeInput {
  std::string name;
  std::string input;
  std::string out;
  int cases;
};

// A case's lines as remsort writes them.
std::string written_case(int32_t modulus, std::vector<int32_t> values) {
  std::sort(values.begin(), values.end(), [modulus](int32_t a, int32_t b) {
    return ordered_before(a, b, modulus);
  });
  std::string lines =
      std::to_string(values.size()) + " " + std::to_string(modulus) + "\n";
  for (const int32_t value : values) lines += std::to_string(value) + "\n";
  return lines;
}

// Cases of random values, many of them small, in every form the input
// allows: plus signs, leading zeros, signs glued to the value before; three
// of them unless said.
LargeInput random_cases(int cases = 3) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(
      -50, 50);  // many equal remainders and duplicates
  std::uniform_int_distribution<int> die(0, 5);
  const char white_space[] = " \t\n\v\f\r";
  const int32_t moduli[] = {7, -1000, 2};
  LargeInput made{"random values", "", "", cases};
  for (int c = 0; c < cases; ++c) {
    const int32_t modulus = moduli[c % 3];
    std::vector<int32_t> values(10001);
    for (int32_t& value : values)
      value = die(random) < 3 ? any(random) : small(random);
    made.input += "10001 " + std::to_string(modulus);
    for (const int32_t value : values) {
      std::string text = std::to_string(value);
      const int style = die(random);
      if (style == 0 && value >= 0) text.insert(0, "+");
      if (style == 1) text.insert(value < 0 ? size_t{1} : size_t{0}, "000");
      const bool glue = (text[0] == '-' || text[0] == '+') && die(random) == 0;
      if (!glue) made.input += white_space[die(random)];
      made.input += text;
    }
    made.input += "\n";
    made.out += written_case(modulus, values);
  }
  return made;
}

// Every line as long as a line can be.
LargeInput longest_values() {
  LargeInput made{"all -2147483648", "10001 -2147483648\n",
                  "10001 -2147483648\n", 1};
  for (int i = 0; i < 10001; ++i) {
    made.input += "-2147483648 ";
    made.out += "-2147483648\n";
  }
  made.input += "\n";
  return made;
}

// Every value leaves 500 by -999, so only parity and size order them.
LargeInput one_remainder() {
  std::mt19937 random(20240612);
  std::uniform_int_distribution<int32_t> quotient(0, (INT32_MAX - 500) / 999);
  std::vector<int32_t> values(10001);
  for (int32_t& value : values) value = 999 * quotient(random) + 500;
  LargeInput made{"all of one remainder", "10001 -999", "", 1};
  for (const int32_t value : values) made.input += " " + std::to_string(value);
  made.input += "\n";
  made.out = written_case(-999, values);
  return made;
}

// Headers alone: 16,400 of them fill the 64 KiB block that remsort writes
// at a time and the 64 bytes of room it keeps past it, and four times as many
// fill several blocks.
LargeInput empty_cases() {
  LargeInput made{"empty cases", "", "", 4 * 16400};
  for (int i = 0; i < made.cases; ++i) made.input += "0 7\n";
  made.out = made.input;
  return made;
}

// `whole` ended well, by a bad token and cut short inside a case; either
// way every complete case must come out whole, including what was flushed
// early.
std::vector<E2ECase> endings_of(const LargeInput& whole) {
  // What follows the input starts a line.
  const std::string line = std::to_string(
      1 + std::count(whole.input.begin(), whole.input.end(), '\n'));
  const int next_case = whole.cases + 1;
  return {
      {"terminated", whole.input + "0 0\n", whole.out + "0 0\n", 0, ""},
      {"bad token", whole.input + "1 2 x", whole.out, 1,
       fault(line + ":5", not_integer(next_case, "x"))},
      {"cut short", whole.input + "5 3 1 2", whole.out, 1,
       fault(line + ":8", "case " + std::to_string(next_case) +
                              ": input ended after 2 of 5 values")},
  };
}

// Whole inputs far larger than a block of input or output, at each ending.
TEST(LargeCase, MaximumCountIsReadOrderedAndWrittenWhole) {
  const LargeInput inputs[] = {random_cases(), longest_values(),
                               one_remainder(), empty_cases()};
  for (const LargeInput& whole : inputs) {
    for (const E2ECase& ending : endings_of(whole)) {
      SCOPED_TRACE(whole.name + ", " + ending.name);
      expect_outcome(ending, run_remsort(ending.input));
    }
  }
}

// An input past the part that remsort runs on one thread, so that its
// threads take the rest: through a pipe, whose size remsort cannot know
// beforehand, and from a file, whose size tells it to start them after the
// first cases. Either way the output, the diagnostic and the exit status
// are the one thread's.
TEST(LargeCase, ThreadsTakeOverAfterTheFirstCases) {
  const LargeInput whole = random_cases(60);
  ASSERT_GT(whole.input.size(), size_t{4} << 20);
  for (const E2ECase& ending : endings_of(whole)) {
    SCOPED_TRACE(ending.name);
    expect_outcome(ending, run_remsort(ending.input));
    std::FILE* const file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(ending.input.data(), 1, ending.input.size(), file),
              ending.input.size());
    ASSERT_EQ(std::fflush(file), 0);
    std::rewind(file);
    RunOptions how;
    how.stdin_fd = fileno(file);
    SCOPED_TRACE("from a file");
    expect_outcome(ending, run_remsort("", how));
    std::fclose(file);
  }
}

// Cases of 0 to 20 values, a few million bytes of them.
LargeInput small_cases(int cases) {
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int> size(0, 20);
  std::uniform_int_distribution<int32_t> modulus(-100, 100);
  LargeInput made{"small cases", "", "", cases};
  for (int c = 0; c < cases; ++c) {
    std::vector<int32_t> values(static_cast<size_t>(size(random)));
    for (int32_t& value : values) value = any(random);
    const int32_t m = modulus(random) | 1;
    made.input += std::to_string(values.size()) + " " + std::to_string(m);
    for (const int32_t value : values)
      made.input += " " + std::to_string(value);
    made.input += "\n";
    made.out += written_case(m, values);
  }
  return made;
}

// Small cases past the part that remsort runs on one thread, on two
// processors, where the reading thread reads their values whole, and on
// all of ours: the output, the diagnostic and the exit status are the one
// thread's.
TEST(SmallCases, ReadWholeByTheReadingThreadOnTwoCpus) {
  const LargeInput whole = small_cases(40000);
  ASSERT_GT(whole.input.size(), size_t{3} << 20);
  for (const E2ECase& ending : endings_of(whole)) {
    for (const int cpus : {2, 0}) {
      SCOPED_TRACE(ending.name + (cpus == 2 ? ", 2 CPUs" : ", every CPU"));
      RunOptions how;
      how.cpus = cpus;
      expect_outcome(ending, run_remsort(ending.input, how));
    }
  }
}

// Enough output that it cannot all sit in a pipe or a program buffer.
std::string bulk_input(int cases) {
  std::string input;
  for (int c = 0; c < cases; ++c) {
    input += "10001 1000\n";
    for (int i = 0; i < 10001; ++i)
      input += std::to_string(i * 7919 % 100003) + "\n";
  }
  return input + "0 0\n";
}

TEST(StreamFaults, DirectoryAsStdinIsAReadError) {
  if (WINDOWS) {
    GTEST_SKIP() << "Windows cannot give a program a directory as its "
                    "standard input (Wine reports such a read as EINVAL)";
  }
  const int directory = open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  RunOptions how;
  how.stdin_fd = directory;
  const Result r = run_remsort("", how);
  close(directory);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "remsort: read error: "s + std::strerror(EISDIR) + "\n");
  EXPECT_EQ(outcome(r.status), "exit 2");
}

// Runs remsort on inputs whose output fails at the final flush, at the
// first block, and with blocks already gone, each with standard output as
// `how` sets it, whose every write fails with `cause`.
void expect_write_errors(const RunOptions& how, int cause) {
  const std::string inputs[] = {"0 0", "1 5 3\n0 0\n", bulk_input(20)};
  for (const std::string& input : inputs) {
    SCOPED_TRACE("input: " + escape(input, 40));
    const Result r = run_remsort(input, how);
    EXPECT_EQ(r.err, as_written("remsort: write error: "s +
                                std::strerror(cause) + "\n"));
    EXPECT_EQ(outcome(r.status), "exit 2");
  }
}

TEST(StreamFaults, FullStdoutIsAWriteErrorAtAnyWriteOrTheFinalFlush) {
  const int full = open_full_device();
  if (full < 0) GTEST_SKIP() << "no /dev/full to write to";
  RunOptions how;
  how.stdout_fd = full;
  expect_write_errors(how, ENOSPC);
  close(full);
}

TEST(StreamFaults, ClosedStdoutIsAWriteErrorAtAnyWriteOrTheFinalFlush) {
  RunOptions how;
  how.close_stdout = true;
  expect_write_errors(how, EBADF);
}

TEST(StreamFaults, ReaderHangingUpEndsQuietly) {
  const std::string input = bulk_input(40);
  for (const bool ignore_sigpipe : {false, true}) {
    SCOPED_TRACE(ignore_sigpipe ? "SIGPIPE ignored" : "SIGPIPE default");
    RunOptions how;
    how.ignore_sigpipe = ignore_sigpipe;
    how.hang_up_after = 1;
    const Result r = run_remsort(input, how);
    EXPECT_EQ(r.err, "");
    // Windows has no SIGPIPE: there the failed write itself ends remsort.
    EXPECT_EQ(outcome(r.status),
              ignore_sigpipe || WINDOWS
                  ? "exit 2"
                  : "killed by signal " + std::to_string(SIGPIPE));
  }
}

#ifdef F_GETPIPE_SZ
// Linux pipes hold 64 KiB unless asked for more, which would make remsort
// and its neighbours in a pipeline take turns a block at a time; remsort
// grows both of its pipes to 1 MiB, or to the most the system allows.
TEST(Pipes, BothAreGrown) {
  if (WINDOWS) GTEST_SKIP() << "the Windows build has no such pipes";
  long most = 0;
  if (FILE* limits = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (std::fscanf(limits, "%ld", &most) != 1) most = 0;
    std::fclose(limits);
  }
  if (most <= 0) GTEST_SKIP() << "no /proc/sys/fs/pipe-max-size";
  const long wanted = std::min(most, 1L << 20);
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  make_pipe(input);
  make_pipe(output);
  RunOptions how;
  how.stdin_fd = input[0];
  how.stdout_fd = output[1];
  Child child = spawn(how);
  close_fd(input[0]);
  close_fd(output[1]);
  ASSERT_EQ(write(input[1], "1 5 7 0 0\n", 10), 10);
  std::string out;
  char bytes[256];
  for (ssize_t got; (got = read(output[0], bytes, sizeof bytes)) > 0;) {
    out.append(bytes, static_cast<size_t>(got));
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_EQ(out, "1 5\n7\n0 0\n");
  EXPECT_EQ(outcome(status), "exit 0");
  EXPECT_EQ(fcntl(input[1], F_GETPIPE_SZ), wanted);
  EXPECT_EQ(fcntl(output[0], F_GETPIPE_SZ), wanted);
  close_fd(input[1]);
  close_fd(output[0]);
  close_fd(child.in);
  close_fd(child.out);
  close_fd(child.err);
}
#endif

// Reads the pty master into screen until want has arrived, the slave side is
// gone, or 10 s pass with nothing new (a hang guard, not a deadline).
bool read_screen(int master, std::string& screen, const std::string& want) {
  while (want.empty() || screen.find(want) == std::string::npos) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 10000) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return want.empty();  // EIO once remsort's side has closed
    screen.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

TEST(Terminal, EachCaseReachesTheTerminalOnceItsLastValueIsRead) {
  if (WINDOWS) {
    GTEST_SKIP() << "Wine puts a console of its own between a Windows "
                    "program and the pty, and that console adds escape "
                    "sequences of its own to the screen";
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* slave_name = ptsname(master);
  ASSERT_NE(slave_name, nullptr);
  const int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // Without output processing the terminal passes "\n" through unchanged.
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

  RunOptions how;
  how.stdout_fd = slave;
  Child child = spawn(how);
  close(slave);

  std::string screen;
  EXPECT_EQ(write(child.in, "1 5 3\n", 6), 6);
  EXPECT_TRUE(read_screen(master, screen, "1 5\n3\n"))
      << "the first case did not reach the terminal while stdin stayed open";
  EXPECT_EQ(screen, "1 5\n3\n");

  EXPECT_EQ(write(child.in, "0 0\n", 4), 4);
  close_fd(child.in);
  if (!read_screen(master, screen, "")) {
    ADD_FAILURE()
        << "remsort kept the terminal open after its input ended; killed";
    kill(child.pid, SIGKILL);
  }
  close(master);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = read(child.err, buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<size_t>(got));
  }
  close_fd(child.err);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(screen, "1 5\n3\n0 0\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(outcome(status), "exit 0");
}

}  // namespace
