// libFuzzer entry point: every input goes through the stream check, and any
// difference between the real run and the reference stops the fuzzer with
// the difference in words. The input's format is check_fuzz_input's.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string difference = check_fuzz_input(data, size);
  if (!difference.empty()) {
    std::fprintf(stderr, "fuzz_stream: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
