// What the test runner was told on its command line, for the tests that
// check the choice of kernels.
#pragma once

#include "dispatch.hpp"

// Whether --kernels made this run take other kernels than the ones chosen
// for this processor, and which.
extern bool kernels_forced;
extern Kernels forced_kernels;
