#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernels.hpp"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the digit kernels assume a little-endian machine"
#endif

namespace {

// A token cut by the end of a block is moved to the front and read again
// whole when it is shorter than this; longer ones can only be digit runs.
constexpr ptrdiff_t SHORT_TOKEN = 64;

// The most digits one kernel call values: a run of this many or fewer is
// valued from the sixteen bytes that end at its last digit, and so known
// exactly.
constexpr unsigned KERNEL_DIGITS = EXACT_RUN_DIGITS;
static_assert(KERNEL_DIGITS == 16, "the kernels take sixteen bytes");

// 10^n modulo 2^32, for carrying a long run on in 32-bit arithmetic.
constexpr uint32_t POWERS_OF_TEN_WRAPPED[KERNEL_DIGITS + 1] = {
    1u,          10u,         100u,       1000u,       10000u,      100000u,
    1000000u,    10000000u,   100000000u, 1000000000u, 1410065408u, 1215752192u,
    3567587328u, 1316134912u, 276447232u, 2764472320u, 1874919424u};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Used by the plain kernels alone.
[[maybe_unused]] bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_sign(char c) { return c == '+' || c == '-'; }

char* first_byte(Reader& reader) { return reader.storage + READ_LOOKBEHIND; }

const char* first_byte(const Reader& reader) {
  return reader.storage + READ_LOOKBEHIND;
}

uint64_t offset_of(const Reader& reader, const char* p) {
  return reader.buffer_offset + static_cast<uint64_t>(p - first_byte(reader));
}

// The value of a magnitude and its sign, in 32-bit wrapping arithmetic.
// There is no branch on the sign, which on mixed data would be
// mispredicted half the time.
int32_t signed_value(uint32_t magnitude, bool negative) {
  const uint32_t mask = 0u - static_cast<uint32_t>(negative);
  return static_cast<int32_t>((magnitude ^ mask) - mask);
}

// Kernel: one bit for each of the sixteen bytes from `p` that is a digit,
// the first byte in the lowest bit.
[[gnu::always_inline]] inline unsigned digit_bits(const char* p, Baseline) {
#if REMSORT_SSE2
  const __m128i from_zero = _mm_sub_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  const __m128i is_digit_byte =
      _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
  return static_cast<unsigned>(_mm_movemask_epi8(is_digit_byte));
#else
  unsigned bits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    bits |= static_cast<unsigned>(is_digit(p[i])) << i;
  }
  return bits;
#endif
}

#if REMSORT_SSE2
// Loaded from LAST_DIGITS + n, a mask that keeps the low four bits of the
// last n of sixteen bytes, or of all sixteen for n up to 64: of digits,
// their values.
struct LastDigitMasks {
  alignas(16) unsigned char of[80];
};

constexpr LastDigitMasks last_digit_masks() {
  LastDigitMasks masks{};
  for (int i = 16; i < 80; ++i) masks.of[i] = 0x0F;
  return masks;
}

constexpr LastDigitMasks LAST_DIGITS = last_digit_masks();

// The digit values of the `length` bytes that end at `end`, and zeros in
// the bytes before them.
__m128i last_digits(const char* end, unsigned length) {
  const __m128i bytes =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i keep = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(LAST_DIGITS.of + length));
  return _mm_and_si128(bytes, keep);
}
#endif

// Kernel: the value of the `length` (0 to 64) digits that end at `end`, or
// of their last sixteen when there are more. Reads the sixteen bytes
// before `end`.
[[gnu::always_inline]] inline uint64_t run_value(const char* end,
                                                 unsigned length, Baseline) {
#if REMSORT_SSE2
  // Pairs, then fours, then eights of digits by multiply-adds on 16-bit
  // lanes, the most significant first.
  const __m128i digits = last_digits(end, length);
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens = _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10);
  const __m128i hundreds = _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100);
  const __m128i ten_thousands =
      _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000);
  const __m128i pairs =
      _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), tens),
                      _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), tens));
  const __m128i fours = _mm_madd_epi16(pairs, hundreds);
  const __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(fours, fours), ten_thousands);
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  return uint64_t{high} * 100000000 + low;
#else
  uint64_t value = 0;
  for (const char* d = end - std::min(length, KERNEL_DIGITS); d < end; ++d) {
    value = value * 10 + static_cast<unsigned>(*d - '0');
  }
  return value;
#endif
}

// The tokens in a window of input are found all at once from masks of its
// bytes, one bit per byte in a machine word, so that where one token ends
// is not waited for before the next is looked at. A 32-bit build takes
// windows of 32 bytes: its masks of 64 bits, each in two registers of the
// eight it has, took longer than the tokens read alone.
#if UINTPTR_MAX == UINT32_MAX
using WindowBits = uint32_t;
constexpr int32_t WINDOW_TOKENS = 2;
#else
using WindowBits = uint64_t;
constexpr int32_t WINDOW_TOKENS = 5;
#endif
constexpr unsigned WINDOW_BYTES = 8 * sizeof(WindowBits);

// The place of the lowest set bit of `bits`, which is not 0.
[[gnu::always_inline]] inline unsigned lowest_bit(WindowBits bits) {
  return static_cast<unsigned>(sizeof bits == 4 ? __builtin_ctz(bits)
                                                : __builtin_ctzll(bits));
}

// The place of the highest set bit of `bits`, which is not 0.
[[gnu::always_inline]] inline unsigned highest_bit(WindowBits bits) {
  return static_cast<unsigned>(sizeof bits == 4 ? 31 ^ __builtin_clz(bits)
                                                : 63 ^ __builtin_clzll(bits));
}

// The number of set bits of `bits`, for the few a window has: not every
// build has an instruction that counts them.
[[gnu::always_inline]] inline int32_t bit_count(WindowBits bits) {
  int32_t count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

// One bit per byte of a window, the first byte in the lowest bit.
struct WindowMasks {
  WindowBits digit;
  WindowBits nonzero;  // digits other than 0
  WindowBits space;
  WindowBits minus;
  WindowBits sign;  // plus and minus signs
};

// Kernel: the masks of the WINDOW_BYTES bytes from `p`.
[[gnu::always_inline]] inline WindowMasks window_masks(const char* p,
                                                       Baseline) {
  WindowMasks masks{0, 0, 0, 0, 0};
#if REMSORT_SSE2
  for (unsigned chunk = 0; chunk < WINDOW_BYTES; chunk += 16) {
    // One bit per byte of the chunk, at the chunk's place in the window.
    const auto bits = [chunk](__m128i test) {
      return WindowBits{static_cast<unsigned>(_mm_movemask_epi8(test))}
             << chunk;
    };
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + chunk));
    const __m128i from_zero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i is_digit_byte =
        _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
    // White space is a blank or one of the five bytes from tab to
    // carriage return.
    const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
    const __m128i is_space_byte = _mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
        _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab));
    const __m128i is_minus = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'));
    masks.digit |= bits(is_digit_byte);
    masks.nonzero |= bits(_mm_andnot_si128(
        _mm_cmpeq_epi8(from_zero, _mm_setzero_si128()), is_digit_byte));
    masks.space |= bits(is_space_byte);
    masks.minus |= bits(is_minus);
    masks.sign |=
        bits(_mm_or_si128(is_minus, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+'))));
  }
#else
  for (unsigned i = 0; i < WINDOW_BYTES; ++i) {
    const char c = p[i];
    const WindowBits bit = WindowBits{1} << i;
    masks.digit |= is_digit(c) ? bit : 0;
    masks.nonzero |= is_digit(c) && c != '0' ? bit : 0;
    masks.space |= is_space(c) ? bit : 0;
    masks.minus |= c == '-' ? bit : 0;
    masks.sign |= c == '-' || c == '+' ? bit : 0;
  }
#endif
  return masks;
}

#if REMSORT_AVX2
// The builds for AVX2 are not forced inline: the code that calls them is
// written once for both builds, and they can only be inlined once it has
// been inlined into a function built for AVX2 itself.

// All ones in each byte of `bytes` that is at most `most`, unsigned.
REMSORT_AVX2_BUILD inline __m256i bytes_at_most(__m256i bytes, char most) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(most)),
                           bytes);
}

// One bit per byte of `test`, at the place of its first byte in the window.
REMSORT_AVX2_BUILD inline WindowBits bits_at(unsigned place, __m256i test) {
  return WindowBits{static_cast<uint32_t>(_mm256_movemask_epi8(test))} << place;
}

// As the baseline's, thirty-two bytes at a time.
REMSORT_AVX2_BUILD inline WindowMasks window_masks(const char* p, Avx2) {
  WindowMasks masks{0, 0, 0, 0, 0};
  for (unsigned half = 0; half < WINDOW_BYTES; half += 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + half));
    const __m256i is_digit_byte =
        bytes_at_most(_mm256_sub_epi8(bytes, _mm256_set1_epi8('0')), 9);
    const __m256i is_space_byte = _mm256_or_si256(
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
        bytes_at_most(_mm256_sub_epi8(bytes, _mm256_set1_epi8('\t')), 4));
    const __m256i is_minus = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-'));
    const __m256i is_zero = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('0'));
    masks.digit |= bits_at(half, is_digit_byte);
    masks.nonzero |= bits_at(half, _mm256_andnot_si256(is_zero, is_digit_byte));
    masks.space |= bits_at(half, is_space_byte);
    masks.minus |= bits_at(half, is_minus);
    masks.sign |= bits_at(
        half, _mm256_or_si256(is_minus,
                              _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('+'))));
  }
  return masks;
}

// As the baseline's, with pairs of digits taken by one multiply-add of
// bytes.
REMSORT_AVX2_BUILD inline uint64_t run_value(const char* end, unsigned length,
                                             Avx2) {
  const __m128i pairs = _mm_maddubs_epi16(
      last_digits(end, length),
      _mm_set_epi8(1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i fours =
      _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const __m128i eights =
      _mm_madd_epi16(_mm_packus_epi32(fours, fours),
                     _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<uint32_t>(_mm_extract_epi32(eights, 1));
  return uint64_t{high} * 100000000 + low;
}
#endif

// How many of the sixteen bytes from `d` are digits before the first that
// is not.
template <typename Isa>
[[gnu::always_inline]] inline unsigned leading_digits(const char* d, Isa) {
  return static_cast<unsigned>(
      __builtin_ctz(~digit_bits(d, Isa{}) | 1u << KERNEL_DIGITS));
}

// Carries `magnitude` on over the digit run at `d`, sixteen digits at a
// time in 32-bit wrapping arithmetic, and returns where the run ends: at
// the latest at the sentinel after the bytes in hand.
template <typename Isa>
[[gnu::always_inline]] inline char* carry_digits(char* d, uint32_t& magnitude,
                                                 Isa) {
  for (;;) {
    const unsigned length = leading_digits(d, Isa{});
    d += length;
    magnitude = magnitude * POWERS_OF_TEN_WRAPPED[length] +
                static_cast<uint32_t>(run_value(d, length, Isa{}));
    if (length < KERNEL_DIGITS) return d;
  }
}

// A digit run: where it ends, and its value, exact for up to KERNEL_DIGITS
// digits and kept to its low 32 bits beyond.
struct DigitRun {
  char* end;
  uint64_t value;
};

// Reads the digit run at `d`. A run of up to sixteen digits, which is
// nearly every run, is measured and valued with no branch on its length: a
// branch on 9 against 10 digits would be mispredicted half the time.
template <typename Isa>
[[gnu::always_inline]] inline DigitRun read_digit_run(char* d, Isa) {
  const unsigned length = leading_digits(d, Isa{});
  DigitRun run{d + length, run_value(d + length, length, Isa{})};
  if (length == KERNEL_DIGITS) {
    // A run of exactly sixteen digits keeps its exact value.
    auto magnitude = static_cast<uint32_t>(run.value);
    char* const end = carry_digits(run.end, magnitude, Isa{});
    if (end != run.end) run = DigitRun{end, magnitude};
  }
  return run;
}

// What a window read: how many integers, where the last of them ends, and,
// in a window of plain spelling, which of them wrap, one bit each from the
// lowest: their texts are still to be made, or were made at the token.
struct WindowRead {
  char* end;
  int32_t count;
  unsigned wrapped;
};

// Makes the texts of the values that a window's read marked as wrapped.
void make_texts(unsigned wrapped, const int32_t* values, ValueText* texts) {
  for (; wrapped != 0; wrapped &= wrapped - 1) {
    const auto k = static_cast<unsigned>(__builtin_ctz(wrapped));
    set_value_text(texts[k], values[k]);
  }
}

// How the tokens of a window are taken.
enum class Spelling {
  // No plus sign and no leading zero: a token in the int32 range is its
  // value's text but for "-0", and the text of a value that wraps is made
  // at the token.
  plain,
  // As plain, where values that wrap are common: every token is copied
  // with no branch on its value, and the texts of those that wrap are made
  // after the window.
  plain_wrapping,
  // Any spelling: each text is cut from the token's significant digits.
  any,
};

// Reads the `wanted` integers whose runs start at `firsts` and end at
// `lasts` in the window at `p`, as read_window promises.
template <typename Isa, Spelling SPELLING>
[[gnu::always_inline]] inline WindowRead take_tokens(
    char* p, const WindowMasks& masks, WindowBits firsts, WindowBits lasts,
    int32_t wanted, int32_t* values, ValueText* texts) {
  // A run is negative when the byte before it is a minus sign.
  const WindowBits negative_firsts = masks.minus << 1;
  char* end = p;
  unsigned wrapped = 0;
  for (int32_t k = 0; k < WINDOW_TOKENS; ++k) {
    if (k == wanted) return WindowRead{end, k, wrapped};
    const unsigned first = lowest_bit(firsts);
    const unsigned last_end = lowest_bit(lasts) + 1;
    const unsigned length = last_end - first;
    if (length > EXACT_RUN_DIGITS) return WindowRead{end, k, wrapped};
    const auto negative_bit =
        static_cast<unsigned>(negative_firsts >> first & 1);
    const bool negative = negative_bit != 0;
    end = p + last_end;
    const uint64_t magnitude = run_value(end, length, Isa{});
    values[k] = signed_value(static_cast<uint32_t>(magnitude), negative);
    // "-0" wraps below zero and so out of range.
    const bool wraps = magnitude - negative_bit > uint64_t{INT32_MAX};
    if (SPELLING != Spelling::any) {
      // The token is the text; a plain window makes the text of one that
      // wraps over it at once.
      std::memcpy(&texts[k], p + first - negative_bit, sizeof(ValueText));
      texts[k].length = static_cast<uint8_t>(length + negative_bit);
      wrapped |= static_cast<unsigned>(wraps) << k;
      if (SPELLING == Spelling::plain && wraps) {
        set_value_text(texts[k], values[k]);
      }
    } else if (text_in_token(negative, length, magnitude)) {
      // The text starts at the run's first digit other than 0, or at its
      // last digit when all are 0.
      const unsigned zeros =
          lowest_bit(masks.nonzero >> first | WindowBits{1} << (length - 1));
      cut_value_text(texts[k], end, length - zeros, negative && magnitude != 0);
    } else {
      set_value_text(texts[k], values[k]);
    }
    firsts &= firsts - 1;
    lasts &= lasts - 1;
  }
  return WindowRead{end, WINDOW_TOKENS, wrapped};
}

// Reads `wanted` (at most WINDOW_TOKENS) integers from the window of bytes
// at `p` into `values`, and their texts into `texts`, when they lie whole
// in the window and before `limit`, the end of the bytes in hand, and
// every byte before them is a digit, white space or a sign just before a
// digit. Returns how many it read: all of them, or those before a digit
// run of more than EXACT_RUN_DIGITS digits; anything else is left to the
// reader one token at a time. With `take_fewer`, a window that holds
// fewer than `wanted` such integers reads those it holds. With
// `wrapping_common`, a window of plain spelling leaves the texts of the
// values that wrap to its caller. Reads the WINDOW_BYTES bytes from `p`
// and up to 15 before it.
template <typename Isa>
[[gnu::always_inline]] inline WindowRead read_window(
    char* p, const char* limit, int32_t wanted, bool take_fewer,
    bool wrapping_common, int32_t* values, ValueText* texts) {
  const WindowMasks masks = window_masks(p, Isa{});
  const WindowBits digit = masks.digit;
  const WindowBits sign = masks.sign;
  // The first and last digit of each run. A run whose last digit is the
  // window's last byte may go on past it, so it is not counted as ending.
  const WindowBits firsts = digit & ~(digit << 1);
  const WindowBits lasts =
      digit & ~(digit >> 1) & ~(WindowBits{1} << (WINDOW_BYTES - 1));
  // The runs that end before the first stray byte, and whose following
  // byte is in hand: a run that reaches the end of the bytes in hand may go
  // on in the next block.
  const WindowBits stray =
      ~(digit | masks.space | sign) | (sign & ~(digit >> 1));
  const WindowBits before_stray = (stray - 1) & ~stray;
  const ptrdiff_t in_hand = limit - p;
  WindowBits followed_in_hand = ~WindowBits{0};
  if (in_hand <= static_cast<ptrdiff_t>(WINDOW_BYTES)) {
    followed_in_hand = in_hand == 0 ? 0 : (WindowBits{1} << (in_hand - 1)) - 1;
  }
  // The ends of the runs that can be read, and of those from the wanted-th
  // on.
  const WindowBits usable = lasts & before_stray & followed_in_hand;
  WindowBits from_wanted = usable;
  for (int32_t k = 1; k < wanted; ++k) from_wanted &= from_wanted - 1;
  unsigned last = 0;  // the last byte of the last integer read
  if (from_wanted != 0) {
    last = lowest_bit(from_wanted);
  } else if (take_fewer && usable != 0) {
    last = highest_bit(usable);
    wanted = bit_count(usable);
  } else {
    return WindowRead{p, 0, 0};
  }
  const WindowBits before_end = (WindowBits{2} << last) - 1;
  // Most windows hold no plus sign and no leading zero, and their tokens'
  // texts are the tokens themselves.
  const WindowBits zero = digit & ~masks.nonzero;
  const WindowBits leading_zero = zero & ~(digit << 1) & (digit >> 1);
  const bool plain_spelling =
      (((sign & ~masks.minus) | leading_zero) & before_end) == 0;
  if (plain_spelling && wrapping_common) {
    return take_tokens<Isa, Spelling::plain_wrapping>(p, masks, firsts, lasts,
                                                      wanted, values, texts);
  }
  if (plain_spelling) {
    return take_tokens<Isa, Spelling::plain>(p, masks, firsts, lasts, wanted,
                                             values, texts);
  }
  return take_tokens<Isa, Spelling::any>(p, masks, firsts, lasts, wanted,
                                         values, texts);
}

// Reads the integer after the white space at `p` when it lies whole before
// `limit`, the end of the bytes in hand: sets `value` and `text` and
// returns where the integer ends. Returns nullptr for anything else (no
// integer, or a digit run that reaches `limit` and may go on in the next
// block), and then `value` and `text` are left as they were.
template <typename Isa>
[[gnu::always_inline]] inline char* read_in_hand(char* p, const char* limit,
                                                 int32_t& value,
                                                 ValueText& text) {
  while (is_space(*p)) ++p;
  const bool plus = *p == '+';
  const bool minus = *p == '-';
  char* const digits = p + (plus || minus ? 1 : 0);
  const DigitRun run = read_digit_run(digits, Isa{});
  if (run.end == digits || run.end == limit) return nullptr;
  value = signed_value(static_cast<uint32_t>(run.value), minus);
  const auto length = static_cast<unsigned>(run.end - digits);
  if (text_in_token(minus, length, run.value)) {
    cut_value_text(text, run.end,
                   decimal_length(static_cast<uint32_t>(run.value)),
                   minus && run.value != 0);
  } else {
    set_value_text(text, value);
  }
  return run.end;
}

// Kernel: the number of line feeds in [begin, end).
uint64_t count_line_feeds(const char* begin, const char* end) {
  uint64_t count = 0;
#if REMSORT_SSE2
  // Sixteen byte counters, each fed four bytes a turn, so that they can
  // take 63 turns of 64 bytes before they must be summed.
  const __m128i line_feed = _mm_set1_epi8('\n');
  const auto is_line_feed = [line_feed](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                          line_feed);
  };
  while (end - begin >= 64) {
    const ptrdiff_t turns = std::min<ptrdiff_t>((end - begin) / 64, 63);
    const char* const stop = begin + 64 * turns;
    __m128i counters = _mm_setzero_si128();
    for (; begin < stop; begin += 64) {
      const __m128i pairs_low =
          _mm_add_epi8(is_line_feed(begin), is_line_feed(begin + 16));
      const __m128i pairs_high =
          _mm_add_epi8(is_line_feed(begin + 32), is_line_feed(begin + 48));
      counters = _mm_sub_epi8(counters, _mm_add_epi8(pairs_low, pairs_high));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
    count += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  return count + static_cast<uint64_t>(std::count(begin, end, '\n'));
}

// The position of `p`, which lies in the bytes in hand or just past them.
TextPosition position_of(const Reader& reader, const char* p) {
  uint64_t line_start = reader.line_start_offset;
  const uint64_t feeds = count_line_feeds(first_byte(reader), p);
  if (feeds != 0) {
    const char* last = p - 1;
    while (*last != '\n') --last;
    line_start = offset_of(reader, last + 1);
  }
  return TextPosition{reader.lines_before + feeds + 1,
                      offset_of(reader, p) - line_start + 1};
}

// Drops the bytes before `keep` and moves the rest to the front of the
// buffer, first counting the line feeds that leave.
void discard_before(Reader& reader, char* keep) {
  const TextPosition kept_at = position_of(reader, keep);
  reader.lines_before = kept_at.line - 1;
  reader.line_start_offset = offset_of(reader, keep) - (kept_at.column - 1);

  const ptrdiff_t shift = keep - first_byte(reader);
  const size_t kept = static_cast<size_t>(reader.limit - keep);
  std::memmove(first_byte(reader), keep, kept);
  reader.buffer_offset += static_cast<uint64_t>(shift);
  reader.next -= shift;
  reader.limit = first_byte(reader) + kept;
  *reader.limit = '\0';
}

// Appends what the source has to the bytes in hand; false once it has
// nothing more, at the end of input or on an error. Assumes room is left.
bool fill(Reader& reader) {
  if (reader.at_end) return false;
  const size_t room =
      static_cast<size_t>(first_byte(reader) + READ_BLOCK - reader.limit);
  const long got =
      reader.source.read(reader.source.context, reader.limit, room);
  if (got <= 0) {
    reader.at_end = true;
    if (got < 0) reader.error_number = errno != 0 ? errno : EIO;
    return false;
  }
  reader.limit += got;
  *reader.limit = '\0';
  return true;
}

// Finishes a digit run that the block's end cut after SHORT_TOKEN or more
// bytes: its value so far is kept and its bytes are let go block by block,
// so a run of any length fits.
ReadStatus read_long_digit_run(Reader& reader, char* q, bool negative,
                               uint32_t magnitude, int32_t& value) {
  reader.token_position = last_position(reader);
  reader.token_position_known = true;
  for (;;) {
    reader.next = q;
    discard_before(reader, q);
    if (!fill(reader) && reader.error_number != 0) {
      return ReadStatus::read_error;
    }
    q = carry_digits(reader.next, magnitude, Baseline{});
    if (q < reader.limit || reader.at_end) break;
  }
  reader.next = q;
  value = signed_value(magnitude, negative);
  return ReadStatus::ok;
}

// Reads a case's values as read_values promises, written once for each
// build of the kernels. Tokens that lie whole in the bytes in hand are
// read here with the reader's state in locals; anything else (a block's
// end, a bad token) goes through read_int.
struct ReadCaseValues {
  template <typename Isa>
  [[gnu::always_inline]] static ReadStatus run(Reader& reader, int32_t* values,
                                               ValueText* texts, int32_t count,
                                               int32_t& done) {
    char* p = reader.next;
    const char* limit = reader.limit;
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
    bool room_short = false;
    int32_t i = 0;
    while (i < count) {
      const int32_t wanted = std::min(count - i, WINDOW_TOKENS);
      const WindowRead window = read_window<Isa>(
          p, limit, wanted, room_short, wrapping_common, values + i, texts + i);
      room_short = window.count < wanted;
      if (window.count != 0) {
        if (wrapping_common) make_texts(window.wrapped, values + i, texts + i);
        wrapping_common = window.wrapped != 0;
        p = window.end;
        i += window.count;
        continue;
      }
      char* const q = read_in_hand<Isa>(p, limit, values[i], texts[i]);
      if (q != nullptr) {
        ++i;
        p = q;
        continue;
      }
      reader.next = p;
      const ReadStatus status = read_int(reader, values[i]);
      if (status != ReadStatus::ok) {
        done = i;
        return status;
      }
      set_value_text(texts[i], values[i]);
      ++i;
      p = reader.next;
      limit = reader.limit;
    }
    reader.next = p;
    done = count;
    return ReadStatus::ok;
  }
};

}  // namespace

void reader_init(Reader& reader, ByteSource source) {
  reader.source = source;
  reader.next = first_byte(reader);
  reader.limit = first_byte(reader);
  *reader.limit = '\0';
  reader.at_end = false;
  reader.error_number = 0;
  reader.buffer_offset = 0;
  reader.lines_before = 0;
  reader.line_start_offset = 0;
  reader.token_offset = 0;
  reader.token_position_known = false;
  reader.token_position = TextPosition{1, 1};
}

ReadStatus read_int(Reader& reader, int32_t& value) {
  reader.token_position_known = false;
  // The sentinel after the bytes in hand is not white space, so this loop
  // stops at the buffer's end without a bounds test of its own.
  char* p = reader.next;
  for (;;) {
    while (is_space(*p)) ++p;
    if (p < reader.limit) break;
    reader.next = p;
    discard_before(reader, reader.limit);
    if (!fill(reader)) {
      reader.token_offset = offset_of(reader, reader.limit);
      return reader.error_number != 0 ? ReadStatus::read_error
                                      : ReadStatus::end_of_input;
    }
    p = reader.next;
  }
  reader.next = p;
  reader.token_offset = offset_of(reader, p);

  for (;;) {
    const bool negative = *p == '-';
    char* const digits = is_sign(*p) ? p + 1 : p;
    const DigitRun run = read_digit_run(digits, Baseline{});
    const auto magnitude = static_cast<uint32_t>(run.value);
    const bool cut = run.end == reader.limit && !reader.at_end;
    if (!cut) {
      if (run.end == digits) return ReadStatus::not_integer;
      reader.next = run.end;
      value = signed_value(magnitude, negative);
      return ReadStatus::ok;
    }
    if (run.end - p >= SHORT_TOKEN) {
      return read_long_digit_run(reader, run.end, negative, magnitude, value);
    }
    // The token is cut by the end of the block: move it to the front and
    // read on until it is whole. A read error leaves it unfinished.
    discard_before(reader, p);
    if (!fill(reader) && reader.error_number != 0) {
      return ReadStatus::read_error;
    }
    p = reader.next;
  }
}

ReadStatus read_values(Reader& reader, int32_t* values, ValueText* texts,
                       int32_t count, int32_t& done) {
  return run_kernels<ReadCaseValues>(reader, values, texts, count, done);
}

char* peek_pair(const Reader& reader, int32_t* pair, ValueText* texts) {
  int32_t first = 0;
  ValueText first_text;
  char* const first_end =
      read_in_hand<Baseline>(reader.next, reader.limit, first, first_text);
  if (first_end == nullptr) return nullptr;
  char* const end =
      read_in_hand<Baseline>(first_end, reader.limit, pair[1], texts[1]);
  if (end == nullptr) return nullptr;
  pair[0] = first;
  texts[0] = first_text;
  return end;
}

TextPosition last_position(const Reader& reader) {
  if (reader.token_position_known) return reader.token_position;
  const uint64_t in_buffer = reader.token_offset - reader.buffer_offset;
  return position_of(reader, first_byte(reader) + in_buffer);
}

size_t rejected_token(Reader& reader, char* text) {
  for (;;) {
    const char* start = reader.next;
    const size_t in_hand = static_cast<size_t>(reader.limit - start);
    const size_t scan = std::min(in_hand, TOKEN_TEXT_MAX);
    size_t length = 0;
    while (length < scan && !is_space(start[length])) ++length;
    if (length < scan || length == TOKEN_TEXT_MAX || reader.at_end) {
      std::memcpy(text, start, length);
      return length;
    }
    // The token runs to the end of the bytes in hand: fetch the rest.
    discard_before(reader, reader.next);
    fill(reader);
  }
}
