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
