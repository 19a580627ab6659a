// The listing formats: LIST lines (mode column, date layouts in the local
// time zone), MLSx entries, the option filter and NLST names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>

#include "ftp/data/list_format.h"
#include "ftp/data/listing_paths.h"

namespace {
using SysClock = std::chrono::system_clock;

// POSIX TZ rules need no zone files: Central European time with its
// summer time, and Newfoundland, whose transitions fall on half hours.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// NST3:30 is UTC-3:30, and summer time is one hour ahead by default, so UTC-2:30. The change
// happens at 02:00 local on the second Sunday of March and the first Sunday of November.
constexpr const char* kNewfoundland = "NST3:30NDT,M3.2.0,M11.1.0";

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
 public:
  // Keeps the old TZ, if there was one, and calls tzset so that mktime and localtime use the new
  // zone straight away.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // No TZ was set before, so it is removed again rather than set to an empty value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset at construction.
  std::optional<std::string> old_;
};

// The instant of a local wall-clock time in the current zone.
time_t localInstant(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether summer time applies on that date.
  t.tm_isdst = -1;
  return mktime(&t);
}

time_t utcInstant(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC, whatever the process zone is.
  return timegm(&t);
}

EntryInfo entry(std::string name, uint32_t mode, int64_t size, time_t mtime, long nanos = 0) {
  EntryInfo e;
  e.name = std::move(name);
  e.mode = mode;
  e.size = size;
  e.mtime = {mtime, nanos};
  // isDir follows the mode, so directory tests only need to set S_IFDIR.
  e.isDir = S_ISDIR(mode);
  return e;
}

SysClock::time_point at(time_t t) { return SysClock::from_time_t(t); }

// Letters appear in a fixed order (d, L, D, p, S, u, g, c, t), followed by the nine permission
// characters. "-" is used only when none of the letters apply. For example, S_IFCHR|02666 gives D,
// then g, then c, then rw-rw-rw-. A block device gets D with no c.
TEST(ModeString, TypeAndSpecialLettersInTheirOrderThenPermissions) {
  struct Case {
    uint32_t mode;
    std::string text;
  } cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},     {S_IFDIR | 0755, "drwxr-xr-x"},     {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFREG | 04755, "urwxr-xr-x"},    {S_IFDIR | 01777, "dtrwxrwxrwx"},   {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFBLK | 0660, "Drw-rw----"},     {S_IFIFO | 0644, "prw-r--r--"},     {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFREG | 02755, "grwxr-xr-x"},    {S_IFREG | 06755, "ugrwxr-xr-x"},   {S_IFREG | 0, "----------"},
      {S_IFCHR | 02666, "Dgcrw-rw-rw-"},  {S_IFDIR | 03775, "dgtrwxrwxr-x"},  {S_IFREG | 0421, "-r---w---x"},
  };
  // Prints the failing mode in octal.
  for (const auto& tc : cases) EXPECT_EQ(tc.text, modeString(tc.mode)) << std::oct << tc.mode;
}

// The size is right-aligned to 12 characters after a single space, so 1234 shows nine spaces
// before it. The 13-digit size overflows and leaves only the separating space. The name is printed
// as it is, spaces included.
TEST(FormatListLine, ColumnsAndDateLayoutsInLocalTime) {
  ScopedTimeZone zone(kCentralEurope);
  // Noon on 1 May 2024, local time. The files from 2020 and 2019 are older than that by more than
  // 180 days.
  const auto may2024 = at(localInstant(2024, 5, 1, 12, 0));
  struct Case {
    EntryInfo e;
    SysClock::time_point connected;
    std::string line;
  } cases[] = {
      {entry("notes.txt", S_IFREG | 0644, 1234, localInstant(2024, 3, 5, 9, 7)), may2024,
       "-rw-r--r-- 1 ftp ftp         1234 Mar  5 09:07 notes.txt"},
      {entry("notes.txt", S_IFREG | 0644, 1234, localInstant(2020, 3, 5, 9, 7)), may2024,
       "-rw-r--r-- 1 ftp ftp         1234 Mar  5  2020 notes.txt"},
      // 23:30 UTC on New Year's Eve is already the next year here.
      {entry("new year", S_IFDIR | 0755, 4096, utcInstant(2023, 12, 31, 23, 30)), may2024,
       "drwxr-xr-x 1 ftp ftp         4096 Jan  1 00:30 new year"},
      {entry("old", S_IFREG | 0600, 0, utcInstant(2019, 12, 31, 23, 30)), may2024,
       "-rw------- 1 ftp ftp            0 Jan  1  2020 old"},
      // Summer time: two hours east of UTC.
      {entry("summer", S_IFREG | 0644, 7, utcInstant(2024, 4, 15, 22, 5)), may2024,
       "-rw-r--r-- 1 ftp ftp            7 Apr 16 00:05 summer"},
      {entry("future", S_IFREG | 0644, 1, localInstant(2031, 11, 20, 18, 45)), may2024,
       "-rw-r--r-- 1 ftp ftp            1 Nov 20 18:45 future"},
      {entry("huge", S_IFREG | 0644, 1234567890123, localInstant(2024, 4, 30, 23, 59)), may2024,
       "-rw-r--r-- 1 ftp ftp 1234567890123 Apr 30 23:59 huge"},
      {entry(" spaced  name ", S_IFLNK | 0777, 12, localInstant(2024, 2, 9, 0, 0)), may2024,
       "Lrwxrwxrwx 1 ftp ftp           12 Feb  9 00:00  spaced  name "},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.line, formatListLine(tc.e, tc.connected)) << tc.e.name;
}

// The zone is UTC, so the date text equals the instant. The mtime is compared with nanoseconds:
// exactly 180 days keeps the time of day, and anything older, even by 1 ns, shows the year. A
// future mtime keeps the time of day.
TEST(FormatListLine, YearLayoutOnlyWhenStrictlyMoreThan180DaysOld) {
  ScopedTimeZone zone("UTC0");
  const time_t connected = utcInstant(2024, 6, 30, 12, 0);
  const time_t boundary = connected - 180 * 24 * 3600;  // 2024-01-02 12:00
  struct Case {
    time_t mtime;
    long nanos;
    std::string date;
  } cases[] = {
      {boundary, 0, "Jan  2 12:00"},
      {boundary + 1, 0, "Jan  2 12:00"},
      {boundary - 1, 0, "Jan  2  2024"},
      {boundary - 1, 999'999'999, "Jan  2  2024"},  // one nanosecond older
      {connected + 1, 0, "Jun 30 12:00"},
  };
  for (const auto& tc : cases) {
    const std::string line = formatListLine(entry("f", S_IFREG | 0644, 1, tc.mtime, tc.nanos), at(connected));
    EXPECT_EQ("-rw-r--r-- 1 ftp ftp            1 " + tc.date + " f", line) << tc.mtime << "." << tc.nanos;
  }
}

// One formatter (with its offset cache) over instants around both
// transitions of a half-hour zone, in shuffled order, must agree with
// localtime_r for every single instant.
TEST(FormatListLine, CachedOffsetsAgreeWithLocaltimeAcrossTransitions) {
  ScopedTimeZone zone(kNewfoundland);
  std::vector<time_t> instants;
  // Both transitions happen at 02:00 local time: 05:30 UTC in March and 04:30 UTC in November
  // 2024. Each window covers ±3 h in 60-second steps (361 instants), plus the second just before
  // the transition, for 724 instants in all.
  for (time_t transition : {utcInstant(2024, 3, 10, 5, 30), utcInstant(2024, 11, 3, 4, 30)}) {
    for (time_t t = transition - 3 * 3600; t <= transition + 3 * 3600; t += 60) instants.push_back(t);
    instants.push_back(transition - 1);
  }
  // The fixed seed makes the order repeatable. Shuffling makes the cache jump across the offsets
  // in both directions.
  std::shuffle(instants.begin(), instants.end(), std::mt19937(7));
  ListLineFormatter formatter(at(utcInstant(2024, 7, 1, 0, 0)));  // both within 180 days
  for (time_t t : instants) {
    std::string line;
    formatter.append(line, entry("f", S_IFREG | 0644, 1, t));
    struct tm local {};
    localtime_r(&t, &local);
    char expected[32];
    // %e pads the day with a space, as LIST lines do.
    strftime(expected, sizeof expected, "%b %e %H:%M", &local);
    EXPECT_EQ(std::string("-rw-r--r-- 1 ftp ftp            1 ") + expected + " f", line) << t;
  }
}

// Every type except a directory is shown as "file", links and devices included. Modify is in UTC
// with whole seconds, and the 0.9 s of the first case is dropped, not rounded. 2038-01-19 03:14:08
// is one second past the largest signed 32-bit time_t.
TEST(FormatMlsxEntry, TypeSizeAndUtcModifyTime) {
  ScopedTimeZone zone(kCentralEurope);  // never shown in MLSx entries
  const time_t t = utcInstant(2020, 3, 5, 9, 7, 30);
  struct Case {
    EntryInfo e;
    std::string text;
  } cases[] = {
      {entry("notes.txt", S_IFREG | 0644, 1234, t, 900'000'000), "Type=file;Size=1234;Modify=20200305090730; notes.txt\r\n"},
      {entry("docs", S_IFDIR | 0755, 4096, t), "Type=dir;Size=4096;Modify=20200305090730; docs\r\n"},
      {entry("link", S_IFLNK | 0777, 9, utcInstant(1999, 12, 31, 23, 59, 59)),
       "Type=file;Size=9;Modify=19991231235959; link\r\n"},
      {entry("fifo", S_IFIFO | 0600, 0, 0), "Type=file;Size=0;Modify=19700101000000; fifo\r\n"},
      {entry("a b", S_IFCHR | 0666, 0, utcInstant(2038, 1, 19, 3, 14, 8)),
       "Type=file;Size=0;Modify=20380119031408; a b\r\n"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.text, formatMlsxEntry(tc.e)) << tc.e.name;
}

// A first word of option letters (a, l and h here, in either case) is removed together with one
// following space: "-l  two" becomes " two". It is kept if the lookup says the whole argument
// exists, if it has other letters (-R, -x), or if the argument starts with a space.
TEST(FilterListOptions, LeadingOptionWordGoesUnlessItNamesAFile) {
  struct Case {
    std::string arg;
    bool exists;
    std::string filtered;
  } cases[] = {
      {"-la", false, ""},           {"-la docs", false, "docs"},   {"-LA docs", false, "docs"},
      {"-Al docs", false, "docs"},  {"-alh docs", false, "docs"},  {"-l", false, ""},
      {"-a -l x", false, "-l x"},   {"-l  two", false, " two"},    {"-l", true, "-l"},
      {"-la docs", true, "-la docs"}, {"-R", false, "-R"},         {"-x docs", false, "-x docs"},
      {" -la", false, " -la"},      {"docs", false, "docs"},       {"", false, ""},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> asked;
    const std::string got = filterListOptions(tc.arg, [&](std::string_view typed) {
      asked.emplace_back(typed);
      return tc.exists;
    });
    EXPECT_EQ(tc.filtered, got) << tc.arg;
    // Every lookup gets the whole argument as typed, not just the first word.
    for (const auto& a : asked) EXPECT_EQ(tc.arg, a) << "the argument is asked about as typed";
  }
}

TEST(FilterListOptions, OtherArgumentsAreNotLookedUp) {
  bool asked = false;
  // An argument without a leading '-' never calls the lookup.
  EXPECT_EQ("docs", filterListOptions("docs", [&](std::string_view) { return asked = true; }));
  EXPECT_FALSE(asked);
}

TEST(NlstName, RelativeDirectoryJoinedWithTheName) {
  struct Case {
    std::string base, name, text;
  } cases[] = {
      {"", "notes.txt", "notes.txt"}, {"sub", "notes.txt", "sub/notes.txt"}, {"../c", "x", "../c/x"},
      {"../", "x", "../x"},           {"../../", "docs", "../../docs"},       {"a/b", "c d", "a/b/c d"},
  };
  // An empty base gives the bare name, and a base that ends in "/" gets no second slash.
  for (const auto& tc : cases) EXPECT_EQ(tc.text, nlstName(tc.base, tc.name)) << tc.base << " + " << tc.name;
}
}  // namespace
