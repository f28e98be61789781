// How many workers a run starts, from the processors it may use.

#include "pipeline.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(Workers, NoneOnOneProcessorAndAtMostMaxWorkers) {
  const struct {
    unsigned cpus;
    unsigned workers;
  } table[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 4}, {64, 4}};
  static_assert(MAX_WORKERS == 4, "the table's cap");
  for (const auto& row : table) {
    EXPECT_EQ(workers_for(row.cpus), row.workers) << row.cpus << " CPUs";
  }
}

#ifndef _WIN32
// `taskset -c 0 remsort` is how a user asks for one thread: the process's
// affinity is what counts, not the processors the machine has.
TEST(UsableCpus, FollowTheAffinity) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(usable_cpus() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&set)));
}
#endif

}  // namespace
