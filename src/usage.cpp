/*
 * Matches the command line against two exact spellings and prints a fixed text through stdio:
 * question_asked makes the choice, and answer turns it into output and an exit status.
 */
#include "usage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef REMSORT_VERSION
#error "REMSORT_VERSION must be the version of the build"
#endif

namespace {

// Each line fits a terminal of 80 columns.
const char USAGE[] =
    "usage: remsort <INPUT >OUTPUT\n"
    "\n"
    "remsort reads cases of integers from standard input, each a count N, a\n"
    "modulus M and N integers, up to the pair \"0 0\", and writes each case\n"
    "to standard output with its values ordered by remainder, then parity,\n"
    "then value. It takes no options: `remsort --help` shows this text,\n"
    "`remsort --version` the version, and any other arguments are ignored.\n"
    "\n"
    "Exit status: 0 once the pair \"0 0\" is read and every case written;\n"
    "1 for input it cannot take, with one line on standard error saying\n"
    "where; 2 when standard input cannot be read or standard output cannot\n"
    "be written.\n"
    "\n"
    "The manual: `man remsort`, or remsort.txt beside remsort.exe.\n";

// Adjacent literals are joined at compile time, so the macro has to expand to a string literal.
const char VERSION[] = "remsort " REMSORT_VERSION "\n";

}  // namespace

// The count is tested first, so argv[1] is read only when present; `--help --version` makes argc 3
// and gives none.
Question question_asked(int argc, const char* const* argv) {
  if (argc != 2) return Question::none;
  if (std::strcmp(argv[1], "--help") == 0) return Question::help;
  if (std::strcmp(argv[1], "--version") == 0) return Question::version;
  return Question::none;
}

// Anything but help gets the version text, so the caller must rule out Question::none first.
int answer(Question question) {
  const char* const text = question == Question::help ? USAGE : VERSION;
  // The text may sit in stdout's buffer, so a failed write may show only at the flush.
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  // A reader that has gone away wants no complaint, as with the cases.
  if (errno != EPIPE) {
    std::fprintf(stderr, "remsort: write error: %s\n", std::strerror(errno));
  }
  // A closed pipe, though silent, still ends in this status.
  return 2;
}
