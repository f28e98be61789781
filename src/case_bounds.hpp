// Case bounds: where a case's values end, found by counting tokens from the
// masks of 64-byte windows without valuing them, so that the pipeline can
// hand whole cases to workers that read them.
//
// Tokens are counted as the reader reads them: each run of digits is one,
// with the sign just before it, and a sign needs no blank before it ("5-3"
// is two). The count is trusted only where the reader would take every
// byte: digits, white space, and signs right before a digit.
#pragma once

#include <cstdint>

enum class Bounds {
  found,      // the case ends at `end`
  need_more,  // the bytes end before the last token is known to end
  odd,        // a byte the reader would not take, or the input's end,
              // comes first: the reader must see it
};

struct CaseEnd {
  Bounds bounds;
  const char* end;  // past the last digit of the last value, when found
};

// Skips `count` integers from `p`, the byte after a case's pair, looking at
// the bytes before `limit`, the end of those in hand (`last` when the input
// ends there). Reads the bytes from p in 64-byte windows, up to 63 past
// limit. Runs the kernels in use.
CaseEnd skip_values(const char* p, const char* limit, bool last, int32_t count);

// The plain twin of skip_values, with no vector instructions, which the
// tests hold the kernels to.
CaseEnd skip_values_plain(const char* p, const char* limit, bool last,
                          int32_t count);

// A case found from the white space before its pair: its count, and its
// bounds as skip_values gives them for its values.
struct FoundCase {
  Bounds bounds;
  const char* end;
  int32_t count;
};

// The most digits of a pair that find_case reads.
constexpr unsigned PLAIN_COUNT_DIGITS = 5;
constexpr unsigned PLAIN_MODULUS_DIGITS = 8;

// Finds the case whose pair follows the white space at `p`, when the pair
// is plain: a run of at most PLAIN_COUNT_DIGITS digits, then one of at most
// PLAIN_MODULUS_DIGITS after white space, a sign or both, the sign right
// before its digits, all in the 64 bytes from p and before `limit`, with a
// count that the order takes (at most MAX_CASE_VALUES, and below 2 with a
// modulus of 0) and not the terminating pair. Then it skips the count's values
// and says what skip_values would say of them; for any other pair it says the
// case is odd, and the pair is for read_pair to read. Reads the bytes from p as
// skip_values does, and up to 8 before it. Runs the kernels in use.
FoundCase find_case(const char* p, const char* limit, bool last);

// The plain twin of find_case.
FoundCase find_case_plain(const char* p, const char* limit, bool last);
