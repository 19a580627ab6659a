/*
 * Answers the local UTC offset per instant from 256 slots, one per UTC hour modulo 256, each
 * filled by two localtime_r calls. An hour whose first and last second share an offset is answered
 * from its slot; otherwise, or beyond kCachedRange, localtime_r is called directly.
 */
#include "ftp/data/listing_local_time.h"

#include <limits>

namespace {
constexpr int64_t kNoHour = std::numeric_limits<int64_t>::min();
// Beyond this (about 1.1 billion years) hours are not cached, so the hour
// arithmetic cannot overflow.
constexpr int64_t kCachedRange = int64_t{1} << 55;

int64_t hourOf(time_t t) {
  const int64_t s = t;
  // Rounds toward minus infinity: -1 gives hour -1, -3600 gives -1, and -3601 gives -2.
  return s >= 0 ? s / 3600 : -((-s + 3599) / 3600);
}
}  // namespace

long localOffsetOf(time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

LocalOffsetCache::LocalOffsetCache() { slots_.fill(Slot{kNoHour, 0, false}); }

long LocalOffsetCache::offsetAt(time_t t) {
  if (t > kCachedRange || t < -kCachedRange) return localOffsetOf(t);
  const int64_t hour = hourOf(t);
  // A negative hour wraps through uint64_t, so hour -1 lands in slot 255.
  Slot& slot = slots_[static_cast<uint64_t>(hour) % kSlots];
  if (slot.hour != hour) {
    const auto start = static_cast<time_t>(hour * 3600);
    const long first = localOffsetOf(start);
    slot = Slot{hour, first, localOffsetOf(start + 3599) == first};
  }
  return slot.uniform ? slot.offset : localOffsetOf(t);
}
