#include "reader.hpp"

#include <algorithm>
#include <cstring>

#include "digits.hpp"
#include "dispatch.hpp"
#include "token_parser.hpp"
#include "token_window.hpp"

namespace {

// Why the token parser read nothing at `p`, and the first byte of the token
// in question: the token may go on past a span that is not the last, or the
// input has ended, or the token is not an integer. Only a token's first
// TOKEN_TEXT_MAX bytes are needed to tell, but a digit run's.
struct Stop {
  ReadStatus status;
  char* at;
};

[[gnu::noinline]] Stop stop_at(char* p, const InputSpan& span,
                               ReadFault& fault) {
  while (is_space(*p)) ++p;
  if (p == span.end) {
    if (!span.last) return Stop{ReadStatus::need_more, p};
    fault.position = position_of(span, p);
    fault.token_length = 0;
    return Stop{ReadStatus::end_of_input, p};
  }
  const size_t in_hand = static_cast<size_t>(span.end - p);
  const size_t scan = std::min(in_hand, TOKEN_TEXT_MAX);
  size_t length = 0;
  while (length < scan && !is_space(p[length])) ++length;
  // A digit run, perhaps after a sign, that reaches the end of the span is
  // a token that the span cuts, and so is any other that may yet grow.
  const char* const digits = is_sign(*p) ? p + 1 : p;
  const bool digits_to_end =
      std::all_of(digits, static_cast<const char*>(span.end), is_digit);
  const bool cut =
      digits_to_end || (length == in_hand && length < TOKEN_TEXT_MAX);
  if (cut && !span.last) return Stop{ReadStatus::need_more, p};
  fault.position = position_of(span, p);
  std::memcpy(fault.token, p, length);
  fault.token_length = length;
  return Stop{ReadStatus::not_integer, p};
}

// Reads a case's values as read_values promises, written once for each
// build of the kernels. Windows of tokens are tried first, and what they
// leave is read one token at a time.
struct ReadCaseValues {
  template <typename Isa>
  [[gnu::always_inline]] static ValuesRead run(const InputSpan& span,
                                               int32_t* values,
                                               ValueText* texts, int32_t count,
                                               ReadFault& fault) {
    char* p = span.begin;
    // Whether the last window held a value that wraps, which says how the
    // next takes its tokens: where such values are common, a branch on each
    // token's value would be mispredicted; where they are rare, copying
    // every token and making texts after the window costs more than the
    // branch.
    bool wrapping_common = false;
    // Whether the last window read fewer integers than were wanted, which
    // says whether the next may. Where tokens are too long for five to a
    // window, as in columns padded with blanks, a window that read all or
    // none would fail every time and leave a token to be read alone;
    // elsewhere it reads all, and a count that varied would mispredict its
    // test.
    bool fell_short = false;
    int32_t i = 0;
    while (i < count) {
      const int32_t wanted = std::min(count - i, WINDOW_TOKENS);
      const WindowRead window =
          read_window<Isa>(p, span.end, wanted, fell_short, wrapping_common,
                           values + i, texts + i);
      fell_short = window.count < wanted;
      if (window.count != 0) {
        if (wrapping_common) {
          make_texts(window.wrapping, values + i, texts + i);
        }
        wrapping_common = window.wrapping != 0;
        p = window.end;
        i += window.count;
        continue;
      }
      char* const end =
          read_token<Isa, TokenText::cut>(p, span, values[i], texts[i]);
      if (end == nullptr) {
        const Stop stop = stop_at(p, span, fault);
        return ValuesRead{stop.at, i, stop.status};
      }
      p = end;
      ++i;
    }
    return ValuesRead{p, count, ReadStatus::ok};
  }
};

}  // namespace

ValuesRead read_values_after(const InputSpan& span, char* from, int32_t* values,
                             ValueText* texts, int32_t count, int32_t done,
                             ReadFault& fault) {
  const InputSpan rest{from, span.end, span.last, span.place};
  ValuesRead read = run_kernels<ReadCaseValues>(
      rest, values + done, texts + done, count - done, fault);
  read.done += done;
  return read;
}

char* integers_back(char* end, int32_t count) {
  // An integer is a digit run, perhaps after a sign, and white space or the
  // integer's own sign parts it from the one before.
  char* p = end;
  for (int32_t i = 0; i < count; ++i) {
    while (is_space(p[-1])) --p;
    while (is_digit(p[-1])) --p;
    if (is_sign(p[-1])) --p;
  }
  return p;
}

IntegerRead read_integer(const InputSpan& span, ReadFault& fault) {
  IntegerRead read{0, ReadStatus::ok, {}, span.begin, nullptr};
  while (is_space(*read.start)) ++read.start;
  read.end = read_token<Baseline>(read.start, span, read.value, read.text);
  if (read.end == nullptr) {
    const Stop stop = stop_at(read.start, span, fault);
    read.status = stop.status;
    read.start = stop.at;
    read.end = stop.at;
  }
  return read;
}
