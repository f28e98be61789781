#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine.hpp"

// REMSORT_PORTABLE builds the portable code alone, so that tests can check
// it on machines that have the vector instructions too.
#if defined(__SSE2__) && !defined(REMSORT_PORTABLE)
#define REMSORT_SSE2 1
#include <immintrin.h>
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the digit scanner assumes a little-endian machine"
#endif

namespace {

// A token cut by the end of a block is moved to the front and read again
// whole when it is shorter than this; longer ones can only be digit runs.
constexpr ptrdiff_t SHORT_TOKEN = 64;

constexpr uint64_t EACH_BYTE = 0x0101010101010101u;

constexpr uint32_t POWERS_OF_TEN[9] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_sign(char c) { return c == '+' || c == '-'; }

uint64_t offset_of(const Reader& reader, const char* p) {
  return reader.buffer_offset + static_cast<uint64_t>(p - reader.buffer);
}

// Eight bytes from `p`, the first in the lowest byte.
uint64_t load_eight(const char* p) {
  uint64_t chunk;
  std::memcpy(&chunk, p, sizeof chunk);
  return chunk;
}

// How many of the bytes of `chunk`, counted from the lowest, are digits
// before the first byte that is not. Each test works on the low seven bits
// of a byte, where adding cannot carry into the next byte.
unsigned leading_digits(uint64_t chunk) {
  const uint64_t low_bits = chunk & (0x7F * EACH_BYTE);
  const uint64_t above_nine = low_bits + 0x46 * EACH_BYTE;     // >= ':'
  const uint64_t below_zero = ~(low_bits + 0x50 * EACH_BYTE);  // < '0'
  const uint64_t not_digit =
      (above_nine | below_zero | chunk) & (0x80 * EACH_BYTE);
  if (not_digit == 0) return 8;
  return static_cast<unsigned>(__builtin_ctzll(not_digit)) >> 3;
}

// The value of the `count` (0 to 8) digits in the low bytes of `chunk`.
// Shifted to the top, they read as an eight-digit number with leading
// zeros, which three multiplications turn into its value. The shift is
// made in two halves so that a count of 0 shifts everything out.
uint32_t digits_value(uint64_t chunk, unsigned count) {
  const unsigned half_shift = 4 * (8 - count);
  uint64_t digits = (chunk - 0x30 * EACH_BYTE) << half_shift << half_shift;
  digits = digits * 10 + (digits >> 8);  // pairs of digits
  digits = ((digits & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
            ((digits >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >>
           32;
  return static_cast<uint32_t>(digits);
}

// Accumulates the digit run at `d` into `magnitude`, in 32-bit wrapping
// arithmetic, and returns where the run ends: at the latest at the
// sentinel after the bytes in hand. Reads up to 16 bytes from `d`, or more
// for a longer run.
//
// Runs of up to 16 digits, which is nearly all of them, take no branch
// that depends on their length: a branch on 9 against 10 digits would be
// mispredicted half the time.
[[gnu::always_inline]] inline char* scan_digits(char* d, uint32_t& magnitude) {
  const uint64_t first = load_eight(d);
  const uint64_t second = load_eight(d + 8);
  const unsigned first_count = leading_digits(first);
  const unsigned second_count = first_count == 8 ? leading_digits(second) : 0;
  magnitude =
      magnitude * POWERS_OF_TEN[first_count] + digits_value(first, first_count);
  magnitude = magnitude * POWERS_OF_TEN[second_count] +
              digits_value(second, second_count);
  d += first_count + second_count;
  if (second_count < 8) return d;
  for (;;) {
    const uint64_t chunk = load_eight(d);
    const unsigned count = leading_digits(chunk);
    magnitude = magnitude * POWERS_OF_TEN[count] + digits_value(chunk, count);
    d += count;
    if (count < 8) return d;
  }
}

#if REMSORT_SSE2
// The inverse of an odd number modulo 2^64, by Newton's iteration: an odd
// number is its own inverse to 3 bits, and each step doubles the bits.
constexpr uint64_t inverse_modulo_2_64(uint64_t odd) {
  uint64_t inverse = odd;
  for (int step = 0; step < 5; ++step) inverse *= 2 - odd * inverse;
  return inverse;
}

struct PowerOfFiveInverses {
  uint64_t of[17];
};

constexpr PowerOfFiveInverses power_of_five_inverses() {
  PowerOfFiveInverses inverses{};
  uint64_t power = 1;
  for (uint64_t& inverse : inverses.of) {
    inverse = inverse_modulo_2_64(power);
    power *= 5;
  }
  return inverses;
}

// Dividing a multiple of 10^k by 10^k is a shift by k and a multiplication
// by the inverse of 5^k: exact, and far cheaper than a division.
constexpr PowerOfFiveInverses INVERSES_OF_FIVE = power_of_five_inverses();

// Loaded from KEEP_FIRST + 16 - n, a mask that keeps the first n bytes.
alignas(16) constexpr unsigned char KEEP_FIRST[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// All ones in each byte of `bytes` that is at most `most`, unsigned.
__m128i bytes_at_most(__m128i bytes, char most) {
  return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(most)), bytes);
}

// The sixteen decimal digits in the bytes of `digits` (values 0 to 9, the
// most significant first) as one number: pairs, then fours, then eights are
// formed by multiply-adds on 16-bit lanes.
uint64_t sixteen_digits_value(__m128i digits) {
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
}
#endif

// Which build of the window code a function belongs to: the baseline's
// SSE2, or AVX2 with the SSSE3 and SSE4.1 instructions that come with it.
struct Baseline {};
struct Avx2 {};

// The value of a magnitude and its sign, in 32-bit wrapping arithmetic.
// There is no branch on the sign, which on mixed data would be
// mispredicted half the time.
int32_t signed_value(uint32_t magnitude, bool negative) {
  const uint32_t mask = 0u - static_cast<uint32_t>(negative);
  return static_cast<int32_t>((magnitude ^ mask) - mask);
}

// Reads the digit run at `d` into `magnitude`, in 32-bit wrapping
// arithmetic, and returns where it ends; the hot path's version of
// scan_digits. `whole` is set to the run's whole value when it has fewer
// than 16 digits, and otherwise to UINT64_MAX. Reads 16 bytes from `d`, or
// more for a longer run.
[[gnu::always_inline]] inline char* read_digit_run(char* d, uint32_t& magnitude,
                                                   uint64_t& whole) {
#if REMSORT_SSE2
  // The run's length from a mask of the digit bytes; the bytes after it
  // are cleared, which makes the sixteen-digit value the run's value times
  // a power of ten, removed by an exact division.
  const __m128i from_zero = _mm_sub_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), _mm_set1_epi8('0'));
  const __m128i digit = bytes_at_most(from_zero, 9);
  const auto length = static_cast<unsigned>(
      __builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(digit))));
  const __m128i keep = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(KEEP_FIRST + 16 - length));
  const uint64_t scaled = sixteen_digits_value(_mm_and_si128(from_zero, keep));
  const unsigned zeros = 16 - length;
  whole = (scaled >> zeros) * INVERSES_OF_FIVE.of[zeros];
  magnitude = static_cast<uint32_t>(whole);
  if (length < 16) return d + length;
  whole = UINT64_MAX;
  return scan_digits(d + 16, magnitude);
#else
  magnitude = 0;
  whole = UINT64_MAX;
  return scan_digits(d, magnitude);
#endif
}

#if REMSORT_SSE2
// Loaded from LAST_DIGITS + n, a mask that keeps the low four bits of the
// last n bytes of sixteen, for n up to 64: of digits, their values.
struct LastDigitMasks {
  alignas(16) unsigned char of[80];
};

constexpr LastDigitMasks last_digit_masks() {
  LastDigitMasks masks{};
  for (int i = 16; i < 80; ++i) masks.of[i] = 0x0F;
  return masks;
}

constexpr LastDigitMasks LAST_DIGITS = last_digit_masks();

// The sixteen bytes that end at `end`.
__m128i sixteen_before(const char* end) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
}

// The tokens in a window of input are found all at once from masks of its
// bytes, so that where one token ends is not waited for before the next is
// looked at.
constexpr int32_t WINDOW_TOKENS = 5;
constexpr unsigned WINDOW_BYTES = 64;

// One bit per byte of a window, the first byte in the lowest bit.
struct WindowMasks {
  uint64_t digit;
  uint64_t known;  // digits, white space and minus signs
  uint64_t minus_or_zero;
};

// The masks of the window at `p`, sixteen bytes at a time.
[[gnu::always_inline]] inline WindowMasks window_masks(const char* p,
                                                       Baseline) {
  WindowMasks masks{0, 0, 0};
  for (unsigned chunk = 0; chunk < WINDOW_BYTES; chunk += 16) {
    // One bit per byte of the chunk, at the chunk's place in the window.
    const auto bits = [chunk](__m128i test) {
      return uint64_t{static_cast<unsigned>(_mm_movemask_epi8(test))} << chunk;
    };
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + chunk));
    const __m128i is_digit =
        bytes_at_most(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), 9);
    const __m128i is_minus = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'));
    // White space is a blank or one of the five bytes from tab to
    // carriage return.
    const __m128i is_gap = _mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
        bytes_at_most(_mm_sub_epi8(bytes, _mm_set1_epi8('\t')), 4));
    masks.digit |= bits(is_digit);
    masks.known |= bits(_mm_or_si128(_mm_or_si128(is_digit, is_minus), is_gap));
    // One mask for both, told apart by the digit mask.
    masks.minus_or_zero |=
        bits(_mm_or_si128(is_minus, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))));
  }
  return masks;
}

// The value of the `length` (1 to 16) digits at the end of `bytes`.
[[gnu::always_inline]] inline uint64_t last_digits_value(__m128i bytes,
                                                         unsigned length,
                                                         Baseline) {
  const __m128i keep = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(LAST_DIGITS.of + length));
  return sixteen_digits_value(_mm_and_si128(bytes, keep));
}

#if REMSORT_DISPATCH
// The builds for AVX2 are not forced inline: the window code that calls
// them is generic, and they can only be inlined once it has been inlined
// into a function built for AVX2 itself.

// The bytes that the window masks compare with, each filling 32 bytes.
enum MaskByte { ZERO, NINE, TAB, FOUR, BLANK, MINUS, MASK_BYTES };

struct MaskConstants {
  alignas(32) uint8_t of[MASK_BYTES][32];
};

constexpr MaskConstants mask_constants() {
  constexpr uint8_t BYTES[MASK_BYTES] = {'0', 9, '\t', 4, ' ', '-'};
  MaskConstants constants{};
  for (int k = 0; k < MASK_BYTES; ++k) {
    for (uint8_t& byte : constants.of[k]) byte = BYTES[k];
  }
  return constants;
}

constexpr MaskConstants MASK_CONSTANTS = mask_constants();

// One of MASK_CONSTANTS. Left to itself, the compiler builds each constant
// afresh in every window from an immediate, at three instructions apiece;
// with its address hidden behind an empty asm, it is loaded from memory,
// most often as an operand of the instruction that uses it.
REMSORT_AVX2_BUILD inline __m256i mask_constant(MaskByte byte) {
  const uint8_t* bytes = MASK_CONSTANTS.of[byte];
  asm("" : "+r"(bytes));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// All ones in each byte of `bytes` that is at most the byte of `most`,
// unsigned.
REMSORT_AVX2_BUILD inline __m256i bytes_at_most(__m256i bytes, MaskByte most) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, mask_constant(most)), bytes);
}

// One bit per byte of `test`, at the place of its first byte in the window.
REMSORT_AVX2_BUILD inline uint64_t bits_at(unsigned place, __m256i test) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(test))} << place;
}

// The masks of the window at `p`, thirty-two bytes at a time.
REMSORT_AVX2_BUILD inline WindowMasks window_masks(const char* p, Avx2) {
  WindowMasks masks{0, 0, 0};
  for (unsigned half = 0; half < WINDOW_BYTES; half += 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + half));
    const __m256i is_digit =
        bytes_at_most(_mm256_sub_epi8(bytes, mask_constant(ZERO)), NINE);
    const __m256i is_minus = _mm256_cmpeq_epi8(bytes, mask_constant(MINUS));
    const __m256i is_gap = _mm256_or_si256(
        _mm256_cmpeq_epi8(bytes, mask_constant(BLANK)),
        bytes_at_most(_mm256_sub_epi8(bytes, mask_constant(TAB)), FOUR));
    masks.digit |= bits_at(half, is_digit);
    masks.known |= bits_at(
        half, _mm256_or_si256(_mm256_or_si256(is_digit, is_minus), is_gap));
    masks.minus_or_zero |= bits_at(
        half, _mm256_or_si256(is_minus,
                              _mm256_cmpeq_epi8(bytes, mask_constant(ZERO))));
  }
  return masks;
}

// As the baseline's, with pairs of digits taken by one multiply-add of
// bytes, and the halves packed and taken out without shifts.
REMSORT_AVX2_BUILD inline uint64_t last_digits_value(__m128i bytes,
                                                     unsigned length, Avx2) {
  const __m128i keep = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(LAST_DIGITS.of + length));
  const __m128i digits = _mm_and_si128(bytes, keep);
  const __m128i pairs = _mm_maddubs_epi16(
      digits,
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

// Reads the next WINDOW_TOKENS integers from the window of bytes at `p`
// into `values`, and their texts into `texts`, and returns where the last
// of them ends; or returns nullptr unless they are all plain: digit runs
// each after white space or a minus sign, lying whole in the window and
// before `limit`, and written as the writer would write their values (no
// leading zero, no "-0", nothing outside the int32 range), so that each
// token is its value's text. Anything else (a plus sign, say) is left to the
// reader one token at a time. Reads the WINDOW_BYTES bytes from `p` and up to
// 15 before it; may store into values[0..WINDOW_TOKENS) and
// texts[0..WINDOW_TOKENS) even when it returns nullptr.
template <typename Isa>
[[gnu::always_inline]] inline char* read_window(char* p, const char* limit,
                                                int32_t* values,
                                                ValueText* texts) {
  const WindowMasks masks = window_masks(p, Isa{});
  const uint64_t digit = masks.digit;
  const uint64_t minus = masks.minus_or_zero & ~digit;
  const uint64_t zero = masks.minus_or_zero & digit;
  // The first and last digit of each run. A run whose last digit is the
  // window's last byte may go on past it, so it is not counted as ending.
  uint64_t firsts = digit & ~(digit << 1);
  uint64_t lasts = digit & ~(digit >> 1) & ~(uint64_t{1} << (WINDOW_BYTES - 1));
  // Where the last of the window's tokens ends, so that the whole window is
  // vouched for before any token is read, and the masks are let go.
  uint64_t later_lasts = lasts;
  for (int32_t k = 1; k < WINDOW_TOKENS; ++k) later_lasts &= later_lasts - 1;
  if (later_lasts == 0) return nullptr;
  const unsigned end = static_cast<unsigned>(__builtin_ctzll(later_lasts)) + 1;
  // Up to the end, every byte must be a digit, white space, or a minus
  // sign just before a digit, and no run may start with a 0 that another
  // digit follows. The byte at the end must be in hand, or the last run
  // may go on in the next block.
  const uint64_t before_end = (uint64_t{1} << end) - 1;
  const uint64_t leading_zero = zero & ~(digit << 1) & (digit >> 1);
  const uint64_t stray =
      (~masks.known | (minus & ~(digit >> 1)) | leading_zero) & before_end;
  if (stray != 0 || p + end >= limit) return nullptr;

  // A run is negative when the byte before it is a minus sign. The values
  // and texts are stored as they are read, and count only if none of them
  // proves unusual: bit 4 or above is set by a run of more than 16 digits,
  // or by a value whose text is not the token (beyond the int32 range, or
  // "-0").
  const uint64_t negative_firsts = minus << 1;
  uint64_t unusual = 0;
  for (int32_t k = 0; k < WINDOW_TOKENS; ++k) {
    const auto first = static_cast<unsigned>(__builtin_ctzll(firsts));
    const auto last_end = static_cast<unsigned>(__builtin_ctzll(lasts)) + 1;
    const unsigned length = last_end - first;
    const auto negative_bit =
        static_cast<uint32_t>((negative_firsts >> first) & 1);
    const uint64_t magnitude =
        last_digits_value(sixteen_before(p + last_end), length, Isa{});
    unusual |= (length - 1) | (magnitude - negative_bit) >> 27;
    // Left to itself, the compiler regroups these ORs into a tree after the
    // loop, and the terms it keeps for it crowd the registers out: the
    // empty asm holds the running value in place.
    asm("" : "+r"(unusual));
    values[k] =
        signed_value(static_cast<uint32_t>(magnitude), negative_bit != 0);
    // The token, sign and all, is the value's text.
    std::memcpy(&texts[k], p + first - negative_bit, sizeof(ValueText));
    texts[k].length = static_cast<uint8_t>(length + negative_bit);
    firsts &= firsts - 1;
    lasts &= lasts - 1;
  }
  if (unusual >> 4 != 0) return nullptr;
  return p + end;
}
#endif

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
  const uint64_t feeds = count_line_feeds(reader.buffer, p);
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

  const ptrdiff_t shift = keep - reader.buffer;
  const size_t kept = static_cast<size_t>(reader.limit - keep);
  std::memmove(reader.buffer, keep, kept);
  reader.buffer_offset += static_cast<uint64_t>(shift);
  reader.next -= shift;
  reader.limit = reader.buffer + kept;
  *reader.limit = '\0';
}

// Appends what the source has to the bytes in hand; false once it has
// nothing more, at the end of input or on an error. Assumes room is left.
bool fill(Reader& reader) {
  if (reader.at_end) return false;
  const size_t room =
      static_cast<size_t>(reader.buffer + READ_BLOCK - reader.limit);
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
    q = scan_digits(reader.next, magnitude);
    if (q < reader.limit || reader.at_end) break;
  }
  reader.next = q;
  value = signed_value(magnitude, negative);
  return ReadStatus::ok;
}

}  // namespace

void reader_init(Reader& reader, ByteSource source) {
  reader.source = source;
  reader.next = reader.buffer;
  reader.limit = reader.buffer;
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
    uint32_t magnitude;
    uint64_t whole;
    char* const q = read_digit_run(digits, magnitude, whole);
    const bool cut = q == reader.limit && !reader.at_end;
    if (!cut) {
      // A read error leaves a token at the block's end unfinished.
      if (q == reader.limit && reader.error_number != 0) {
        return ReadStatus::read_error;
      }
      if (q == digits) return ReadStatus::not_integer;
      reader.next = q;
      value = signed_value(magnitude, negative);
      return ReadStatus::ok;
    }
    if (q - p >= SHORT_TOKEN) {
      return read_long_digit_run(reader, q, negative, magnitude, value);
    }
    // The token is cut by the end of the block: move it to the front and
    // read on until it is whole.
    discard_before(reader, p);
    if (!fill(reader) && reader.error_number != 0) {
      return ReadStatus::read_error;
    }
    p = reader.next;
  }
}

namespace {

// Reads the integer after the white space at `p` when it lies whole before
// `limit`, the end of the bytes in hand: sets `value` and `text` and
// returns where the integer ends. Returns nullptr for anything else (no
// integer, or a digit run that reaches `limit` and may go on in the next
// block), and then `value` and `text` are left as they were.
[[gnu::always_inline]] inline char* read_in_hand(char* p, const char* limit,
                                                 int32_t& value,
                                                 ValueText& text) {
  while (is_space(*p)) ++p;
  char* const digits = p + (is_sign(*p) ? 1 : 0);
  uint32_t magnitude;
  uint64_t whole;
  char* const q = read_digit_run(digits, magnitude, whole);
  if (q == digits || q == limit) return nullptr;
  // The text is judged, too, with no branch on the sign or the length.
  const auto negative_bit = static_cast<uint32_t>(*p == '-');
  value = signed_value(magnitude, negative_bit != 0);
  // The token is the value's text unless it has a plus sign or a leading
  // zero, or is "-0" or beyond the int32 range; its text is copied from the
  // 16 bytes that start with it, which the padding after the bytes in hand
  // keeps readable.
  const bool own_text = (*p != '+') & ((q - digits == 1) | (*digits != '0')) &
                        ((whole - negative_bit) >> 31 == 0);
  if (own_text) {
    std::memcpy(&text, p, sizeof(ValueText));
    text.length = static_cast<uint8_t>(q - p);
  } else {
    set_value_text(text, value);
  }
  return q;
}

// The body of read_values, built once for each instruction set that
// read_values may choose.
template <typename Isa>
[[gnu::always_inline]] inline ReadStatus read_case_values(Reader& reader,
                                                          int32_t* values,
                                                          ValueText* texts,
                                                          int32_t count,
                                                          int32_t& done) {
  // Tokens that lie whole in the bytes in hand are read here with the
  // reader's state in locals; anything else (a block's end, a bad token)
  // goes through read_int.
  char* p = reader.next;
  const char* limit = reader.limit;
  int32_t i = 0;
  while (i < count) {
#if REMSORT_SSE2
    // A window's values are loaded from up to 15 bytes before it.
    if (count - i >= WINDOW_TOKENS && p - reader.buffer >= 16) {
      char* const end = read_window<Isa>(p, limit, values + i, texts + i);
      if (end != nullptr) {
        p = end;
        i += WINDOW_TOKENS;
        continue;
      }
    }
#endif
    char* const q = read_in_hand(p, limit, values[i], texts[i]);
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

// Each build on its own, so that read_values only chooses.
[[gnu::noinline]] ReadStatus read_case_values_baseline(Reader& reader,
                                                       int32_t* values,
                                                       ValueText* texts,
                                                       int32_t count,
                                                       int32_t& done) {
  return read_case_values<Baseline>(reader, values, texts, count, done);
}

#if REMSORT_DISPATCH
REMSORT_AVX2_BUILD ReadStatus read_case_values_avx2(Reader& reader,
                                                    int32_t* values,
                                                    ValueText* texts,
                                                    int32_t count,
                                                    int32_t& done) {
  return read_case_values<Avx2>(reader, values, texts, count, done);
}
#endif

}  // namespace

ReadStatus read_values(Reader& reader, int32_t* values, ValueText* texts,
                       int32_t count, int32_t& done) {
#if REMSORT_DISPATCH
  if (machine_has_avx2()) {
    return read_case_values_avx2(reader, values, texts, count, done);
  }
#endif
  return read_case_values_baseline(reader, values, texts, count, done);
}

char* peek_pair(const Reader& reader, int32_t* pair, ValueText* texts) {
  int32_t first = 0;
  ValueText first_text;
  char* const first_end =
      read_in_hand(reader.next, reader.limit, first, first_text);
  if (first_end == nullptr) return nullptr;
  char* const end = read_in_hand(first_end, reader.limit, pair[1], texts[1]);
  if (end == nullptr) return nullptr;
  pair[0] = first;
  texts[0] = first_text;
  return end;
}

TextPosition last_position(const Reader& reader) {
  if (reader.token_position_known) return reader.token_position;
  const uint64_t in_buffer = reader.token_offset - reader.buffer_offset;
  return position_of(reader, reader.buffer + in_buffer);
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
