// The server's local UTC offset for the dates of listing lines, without a
// localtime_r call per entry.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>

// Remembers the offsets of the UTC hours it has seen. An hour whose first
// and last second have the same offset contains no transition (zones change
// their offset at most once an hour), so every instant in it has that
// offset; only an hour that holds a transition asks localtime_r per instant.
// Not thread-safe: one per listing.
class LocalOffsetCache {
 public:
  LocalOffsetCache();
  // Seconds east of UTC in the local time zone at instant t.
  long offsetAt(time_t t);

 private:
  struct Slot {
    int64_t hour;  // UTC hour number (t / 3600, rounded down)
    long offset;
    bool uniform;  // the whole hour has `offset`
  };
  static constexpr size_t kSlots = 256;
  std::array<Slot, kSlots> slots_;
};

// localtime_r's offset at t; 0 when localtime_r cannot convert t.
long localOffsetOf(time_t t);
