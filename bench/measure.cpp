// remsort_measure: runs a program with its standard input and output on
// files and prints the wall time it took and the most memory it held
// resident, so the benchmark needs no timing tool of the system's.
//
// Usage: remsort_measure INPUT OUTPUT PROGRAM [ARGUMENT...]
//
// INPUT "-" leaves standard input as it is, so a pipe can feed the program.
// OUTPUT is opened and truncated before the clock starts, so emptying the
// last run's output is not counted. Prints "SECONDS PEAK_KIB" on a line;
// exits 1 when the program cannot be run or does not exit with status 0.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// ru_maxrss counts KiB on Linux and the BSDs, but bytes on macOS.
#ifdef __APPLE__
constexpr long RU_MAXRSS_PER_KIB = 1024;
#else
constexpr long RU_MAXRSS_PER_KIB = 1;
#endif

double seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: remsort_measure INPUT OUTPUT PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const bool keep_input = std::strcmp(argv[1], "-") == 0;
  const int input = keep_input ? 0 : open(argv[1], O_RDONLY);
  const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0) {
    std::fprintf(stderr, "remsort_measure: %s: %s\n",
                 input < 0 ? argv[1] : argv[2], std::strerror(errno));
    return 1;
  }

  const double start = seconds_now();
  const pid_t child = fork();
  if (child == 0) {
    if (!keep_input) {
      dup2(input, 0);
      close(input);
    }
    dup2(output, 1);
    close(output);
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "remsort_measure: %s: %s\n", argv[3],
                 std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    std::fprintf(stderr, "remsort_measure: %s\n", std::strerror(errno));
    return 1;
  }
  const double elapsed = seconds_now() - start;

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "remsort_measure: %s did not exit with status 0\n",
                 argv[3]);
    return 1;
  }
  std::printf("%.6f %ld\n", elapsed, usage.ru_maxrss / RU_MAXRSS_PER_KIB);
  return 0;
}
