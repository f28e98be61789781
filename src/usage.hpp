// The two questions remsort answers about itself. A command line that is
// exactly `remsort --help` or `remsort --version` asks one of them; every
// other command line, however close to these, asks nothing and is ignored
// as before, so that no caller that passes arguments sees a change.
#pragma once

enum class Question {
  none,     // the command line is ignored: the cases are read
  help,     // a short usage
  version,  // the program's name and version
};

Question question_asked(int argc, const char* const* argv);

// Writes the answer to standard output without reading standard input.
// Returns the exit status: 0, or 2 when standard output cannot take it.
int answer(Question question);
