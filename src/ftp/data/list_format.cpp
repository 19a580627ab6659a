/*
 * Formats directory entries as LIST lines and MLSx facts. Dates come from a day-count to
 * civil-date conversion on signed seconds, with floor division so that times before 1970 land on
 * the right day. LIST dates add the cached local-time offset and choose between year and time by
 * comparing with a cutoff fixed at construction; MLSx dates stay in UTC. Numbers are written with
 * to_chars and padded to a width.
 */
#include "ftp/data/list_format.h"

#include <sys/stat.h>

#include <charconv>

namespace {
constexpr int64_t kSecondsPerDay = 86400;
// 180 days before the connection time is the cutoff past which a LIST date shows its year.
constexpr int64_t kRecentSeconds = 180 * kSecondsPerDay;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilTime {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour, minute, second;
};

// Rounds toward negative infinity, unlike plain division. Example: floorDiv(-1, 86400) = 0 - 1 =
// -1, so one second before 1970 falls on day -1 at 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian date and time of a count of seconds since 1970-01-01
// 00:00 (H. Hinnant's days-to-civil algorithm).
CivilTime civilOf(int64_t seconds) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t ofDay = seconds - days * kSecondsPerDay;
  // Worked example: seconds 0 gives days 0, z 719468, era 4, doe 135080, yoe 369, doy 306 and mp
  // 10. That yields day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Years here begin in March, so January and February (month <= 2) belong to the next calendar
  // year.
  const int64_t year = yoe + era * 400 + (month <= 2);
  return {year, month, day, static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
          static_cast<int>(ofDay % 60)};
}

// The number right-aligned in `width` characters, padded with `pad`.
void appendPadded(std::string& out, int64_t value, size_t width, char pad) {
  char digits[24];
  // 24 characters hold any int64_t with its sign. A width of 0 means no padding. Example: 5 with
  // width 2 gives " 5" with ' ' and "05" with '0'.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto len = static_cast<size_t>(end - digits);
  if (len < width) out.append(width - len, pad);
  out.append(digits, len);
}

void appendModeString(std::string& out, uint32_t mode) {
  const uint32_t type = mode & S_IFMT;
  const size_t start = out.size();
  // Only the letters that Linux files can carry, in their column order.
  if (type == S_IFDIR) out += 'd';
  if (type == S_IFLNK) out += 'L';
  if (type == S_IFBLK || type == S_IFCHR) out += 'D';
  if (type == S_IFIFO) out += 'p';
  if (type == S_IFSOCK) out += 'S';
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if (type == S_IFCHR) out += 'c';
  if (mode & S_ISVTX) out += 't';
  // When there is no type or flag letter, the column gets "-". Example: 040755 gives "drwxr-xr-x",
  // and a character device starts with "Dc".
  if (out.size() == start) out += '-';
  static constexpr char kRwx[] = "rwxrwxrwx";
  // 0400 >> bit walks the nine permission bits from owner read (bit 0) down to other execute (bit
  // 8, mask 01).
  for (int bit = 0; bit < 9; ++bit) out += (mode & (0400u >> bit)) ? kRwx[bit] : '-';
}
}  // namespace

std::string modeString(uint32_t mode) {
  std::string out;
  appendModeString(out, mode);
  return out;
}

ListLineFormatter::ListLineFormatter(std::chrono::system_clock::time_point connectionTime) {
  // Splits the connection time into whole seconds and a nanosecond part that stays within
  // 0..999999999, before 1970 too, then moves the seconds back 180 days.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(connectionTime.time_since_epoch()).count();
  const int64_t seconds = floorDiv(nanos, 1'000'000'000);
  oldSeconds_ = seconds - kRecentSeconds;
  oldNanos_ = static_cast<long>(nanos - seconds * 1'000'000'000);
}

void ListLineFormatter::appendDate(std::string& out, const timespec& mtime) {
  // The comparison uses UTC; only the displayed fields use local time. Anything after the cutoff,
  // future dates included, shows hour and minute.
  const bool old = mtime.tv_sec < oldSeconds_ || (mtime.tv_sec == oldSeconds_ && mtime.tv_nsec < oldNanos_);
  const CivilTime t = civilOf(static_cast<int64_t>(mtime.tv_sec) + offsets_.offsetAt(mtime.tv_sec));
  out += kMonths[t.month - 1];
  out += ' ';
  appendPadded(out, t.day, 2, ' ');
  if (old) {
    // Two spaces before the year make the column as wide as " 09:07".
    out += "  ";
    appendPadded(out, t.year, 4, '0');
  } else {
    out += ' ';
    appendPadded(out, t.hour, 2, '0');
    out += ':';
    appendPadded(out, t.minute, 2, '0');
  }
}

void ListLineFormatter::append(std::string& out, const EntryInfo& entry) {
  appendModeString(out, entry.mode);
  out += " 1 ftp ftp ";
  // Sizes of up to 12 digits stay aligned; longer ones widen the line.
  appendPadded(out, entry.size, 12, ' ');
  out += ' ';
  appendDate(out, entry.mtime);
  out += ' ';
  out += entry.name;
}

std::string formatListLine(const EntryInfo& entry, std::chrono::system_clock::time_point connectionTime) {
  std::string out;
  // A temporary formatter, so its offset cache lasts only this one line.
  ListLineFormatter(connectionTime).append(out, entry);
  return out;
}

void appendMlsxEntry(std::string& out, const EntryInfo& entry) {
  out += entry.isDir ? "Type=dir;Size=" : "Type=file;Size=";
  // A width of 0 writes the size without padding.
  appendPadded(out, entry.size, 0, ' ');
  out += ";Modify=";
  // UTC, unlike LIST: no local offset is applied.
  const CivilTime t = civilOf(entry.mtime.tv_sec);
  appendPadded(out, t.year, 4, '0');
  for (int part : {t.month, t.day, t.hour, t.minute, t.second}) appendPadded(out, part, 2, '0');
  out += "; ";
  out += entry.name;
  out += "\r\n";
}

std::string formatMlsxEntry(const EntryInfo& entry) {
  std::string out;
  appendMlsxEntry(out, entry);
  return out;
}
