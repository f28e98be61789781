#include "reader.hpp"

#include <algorithm>
#include <cstring>

#include "digits.hpp"
#include "kernels.hpp"
#include "token_window.hpp"

namespace {

// One integer, read by the token parser: where it ends, or nullptr when
// none lies whole in the span.
struct TokenRead {
  char* start;
  char* end;
  int32_t value;
  ValueText text;
};

// The token parser: reads the integer after the white space at `p` when it
// lies whole in `span`. Any other token, and one that a span which is not
// the last may cut, is left to stop_at.
template <typename Isa>
[[gnu::always_inline]] inline TokenRead read_token(char* p,
                                                   const InputSpan& span) {
  // The sentinel after the bytes in hand is not white space, so this loop
  // stops at the span's end without a bounds test of its own.
  while (is_space(*p)) ++p;
  const bool minus = *p == '-';
  char* const digits = p + (is_sign(*p) ? 1 : 0);
  const DigitRun run = read_digit_run(digits, Isa{});
  TokenRead token{p, nullptr, 0, {}};
  if (run.end == digits || (run.end == span.end && !span.last)) return token;
  token.end = run.end;
  token.value = signed_value(static_cast<uint32_t>(run.value), minus);
  const auto length = static_cast<unsigned>(run.end - digits);
  if (text_in_token(minus, length, run.value)) {
    cut_value_text(token.text, run.end,
                   decimal_length(static_cast<uint32_t>(run.value)),
                   minus && run.value != 0);
  } else {
    set_value_text(token.text, token.value);
  }
  return token;
}

// Why the token parser read nothing at `p`: the token may go on past a
// span that is not the last, or the input has ended, or the token is not
// an integer. Only a token's first TOKEN_TEXT_MAX bytes are needed to tell.
[[gnu::noinline]] ReadStop stop_at(char* p, const InputSpan& span) {
  while (is_space(*p)) ++p;
  ReadStop stop{ReadStatus::need_more, p, {}, {}, 0};
  if (p == span.end) {
    if (!span.last) return stop;
    stop.status = ReadStatus::end_of_input;
    stop.position = position_of(span, p);
    return stop;
  }
  const size_t in_hand = static_cast<size_t>(span.end - p);
  const size_t scan = std::min(in_hand, TOKEN_TEXT_MAX);
  size_t length = 0;
  while (length < scan && !is_space(p[length])) ++length;
  // A digit run, perhaps after a sign, that reaches the end of the span is
  // a token that the span cuts, and so is any that may yet grow.
  const char* const digits = is_sign(*p) ? p + 1 : p;
  const bool digits_to_end =
      std::all_of(digits, static_cast<const char*>(span.end), is_digit);
  const bool cut =
      digits_to_end || (length == in_hand && length < TOKEN_TEXT_MAX);
  if (cut && !span.last) return stop;
  stop.status = ReadStatus::not_integer;
  stop.position = position_of(span, p);
  std::memcpy(stop.token, p, length);
  stop.token_length = length;
  return stop;
}

ReadStop no_stop(char* at) { return ReadStop{ReadStatus::ok, at, {}, {}, 0}; }

// Reads a case's values as read_values promises, written once for each
// build of the kernels. Windows of tokens are tried first, and what they
// leave is read one token at a time.
struct ReadCaseValues {
  template <typename Isa>
  [[gnu::always_inline]] static ValuesRead run(const InputSpan& span,
                                               int32_t* values,
                                               ValueText* texts,
                                               int32_t count) {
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
      const TokenRead token = read_token<Isa>(p, span);
      if (token.end == nullptr) {
        const ReadStop stop = stop_at(p, span);
        return ValuesRead{i, stop.at, stop};
      }
      values[i] = token.value;
      texts[i] = token.text;
      p = token.end;
      ++i;
    }
    return ValuesRead{count, p, no_stop(p)};
  }
};

}  // namespace

ValuesRead read_values(const InputSpan& span, int32_t* values, ValueText* texts,
                       int32_t count) {
  return run_kernels<ReadCaseValues>(span, values, texts, count);
}

PairRead read_pair(const InputSpan& span) {
  PairRead pair{nullptr, {}, {}};
  const TokenRead count = read_token<Baseline>(span.begin, span);
  if (count.end == nullptr) return pair;
  const TokenRead modulus = read_token<Baseline>(count.end, span);
  if (modulus.end == nullptr) return pair;
  pair.end = modulus.end;
  pair.values[0] = count.value;
  pair.values[1] = modulus.value;
  pair.texts[0] = count.text;
  pair.texts[1] = modulus.text;
  return pair;
}

IntegerRead read_integer(const InputSpan& span) {
  const TokenRead token = read_token<Baseline>(span.begin, span);
  if (token.end == nullptr) {
    const ReadStop stop = stop_at(span.begin, span);
    return IntegerRead{0, {}, stop.at, stop.at, stop};
  }
  return IntegerRead{token.value, token.text, token.start, token.end,
                     no_stop(token.end)};
}
