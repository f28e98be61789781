#include "input_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dispatch.hpp"

namespace {

char* first_byte(InputBuffer& buffer) {
  return buffer.storage + READ_LOOKBEHIND;
}

uint64_t offset_of(const SpanPlace& place, const char* p) {
  const bool past = place.shortened != 0 && p >= place.shortened_at;
  const uint64_t shortened = past ? place.shortened : 0;
  return place.base_offset + static_cast<uint64_t>(p - place.base) + shortened;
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
#elif REMSORT_NEON
  // As with SSE2.
  const uint8x16_t line_feed = vdupq_n_u8('\n');
  const auto is_line_feed = [line_feed](const char* at) {
    return vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(at)), line_feed);
  };
  while (end - begin >= 64) {
    const ptrdiff_t turns = std::min<ptrdiff_t>((end - begin) / 64, 63);
    const char* const stop = begin + 64 * turns;
    uint8x16_t counters = vdupq_n_u8(0);
    for (; begin < stop; begin += 64) {
      const uint8x16_t pairs_low =
          vaddq_u8(is_line_feed(begin), is_line_feed(begin + 16));
      const uint8x16_t pairs_high =
          vaddq_u8(is_line_feed(begin + 32), is_line_feed(begin + 48));
      counters = vsubq_u8(counters, vaddq_u8(pairs_low, pairs_high));
    }
    count += vaddlvq_u8(counters);
  }
#endif
  return count + static_cast<uint64_t>(std::count(begin, end, '\n'));
}

// Drops the bytes before `keep` and moves the rest to the front of the
// buffer, first counting the line feeds that leave.
void discard_before(InputBuffer& buffer, char* keep) {
  const InputSpan span = input_span(buffer);
  const TextPosition kept_at = position_of(span, keep);
  SpanPlace& place = buffer.place;
  const uint64_t keep_offset = offset_of(place, keep);
  place.lines_before = kept_at.line - 1;
  place.line_start = keep_offset - (kept_at.column - 1);

  const ptrdiff_t shift = keep - first_byte(buffer);
  const size_t kept = static_cast<size_t>(buffer.span.end - keep);
  std::memmove(first_byte(buffer), keep, kept);
  place.base_offset = keep_offset;
  if (place.shortened != 0 && place.shortened_at > keep) {
    place.shortened_at -= shift;
  } else {
    // The bytes let go lie before the first byte kept, and its offset now
    // counts them.
    place.shortened_at = nullptr;
    place.shortened = 0;
  }
  buffer.span.begin -= shift;
  buffer.span.end = first_byte(buffer) + kept;
  *buffer.span.end = '\0';
}

// Lets go of the digits of the run at the front of the buffer but its first
// byte, a sign or a digit, and its last KEPT_RUN_DIGITS, all before limit;
// the rest of the run, if any, is still to be read. A first digit kept stands
// at least 32 digits from the run's end and so adds nothing either.
void shorten_digit_run(InputBuffer& buffer) {
  char* const let_go_from = first_byte(buffer) + 1;
  char* const kept = buffer.span.end - KEPT_RUN_DIGITS;
  const auto let_go = static_cast<uint64_t>(kept - let_go_from);
  std::memmove(let_go_from, kept, KEPT_RUN_DIGITS);
  buffer.span.end = let_go_from + KEPT_RUN_DIGITS;
  *buffer.span.end = '\0';
  buffer.place.shortened_at = let_go_from;
  buffer.place.shortened += let_go;
}

}  // namespace

void buffer_init(InputBuffer& buffer, ByteSource source) {
  std::memset(buffer.storage, 0, READ_LOOKBEHIND);
  buffer.source = source;
  buffer.span.begin = first_byte(buffer);
  buffer.span.end = first_byte(buffer);
  *buffer.span.end = '\0';
  buffer.span.last = false;
  buffer.error_number = 0;
  buffer.place = SpanPlace{first_byte(buffer), 0, 0, 0, nullptr, 0};
  buffer.span.place = &buffer.place;
}

void buffer_init_at(InputBuffer& buffer, ByteSource source, uint64_t offset,
                    uint64_t lines_before, uint64_t line_start) {
  buffer_init(buffer, source);
  buffer.place.base_offset = offset;
  buffer.place.lines_before = lines_before;
  buffer.place.line_start = line_start;
}

Fill refill(InputBuffer& buffer, char* keep) {
  if (buffer.span.last)
    return buffer.error_number != 0 ? Fill::failed : Fill::ended;
  buffer.span.begin = keep;
  discard_before(buffer, keep);
  if (buffer.span.end - first_byte(buffer) > LONG_TOKEN)
    shorten_digit_run(buffer);
  const size_t room =
      static_cast<size_t>(first_byte(buffer) + READ_BLOCK - buffer.span.end);
  const long got =
      buffer.source.read(buffer.source.context, buffer.span.end, room);
  if (got <= 0) {
    buffer.span.last = true;
    if (got == 0) return Fill::ended;
    buffer.error_number = errno != 0 ? errno : EIO;
    return Fill::failed;
  }
  buffer.span.end += got;
  *buffer.span.end = '\0';
  return Fill::more;
}

TextPosition position_of(const InputSpan& span, const char* p) {
  const SpanPlace& place = *span.place;
  uint64_t line_start = place.line_start;
  const uint64_t feeds = count_line_feeds(place.base, p);
  if (feeds != 0) {
    const char* last = p - 1;
    while (*last != '\n') --last;
    line_start = offset_of(place, last + 1);
  }
  return TextPosition{place.lines_before + feeds + 1,
                      offset_of(place, p) - line_start + 1};
}

SpanPlace place_moved(const InputSpan& span, const char* p, const char* base) {
  const TextPosition at = position_of(span, p);
  const uint64_t offset = offset_of(*span.place, p);
  return SpanPlace{base,    offset, at.line - 1, offset - (at.column - 1),
                   nullptr, 0};
}
