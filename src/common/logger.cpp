/*
 * Builds timestamped log lines and writes them to standard error, or to a test sink when one is
 * set. One mutex guards both the output and the sink, so lines from logLine callers on different
 * threads never interleave.
 */
#include "common/logger.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex sinkMutex;
// Empty unless a test installed one; checked and called under sinkMutex, so swapping it never
// races a write.
std::function<void(std::string_view)> testSink;  // guarded by sinkMutex

void writeAll(std::string_view s) {
  while (!s.empty()) {
    // write(2) may take only part of the line, so the rest is written again; a failed write drops
    // what is left.
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n < 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

std::string formatLogLine(const std::tm& t, std::string_view message) {
  char stamp[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line += message;
  // A message that already ends in a newline keeps it, so a line never ends in two.
  if (line.back() != '\n') line += '\n';
  return line;
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = formatLogLine(local, message);
  // Formatting happens before the lock is taken, so the lock covers only the output.
  std::lock_guard lock(sinkMutex);
  if (testSink) {
    testSink(line);
    return;
  }
  writeAll(line);
}

void logFatal(std::string_view message) {
  logLine(message);
  // _Exit runs no exit handlers; the line has already gone out through write(2) or the sink, so
  // there is no stdio buffer to flush.
  std::_Exit(1);
}

void setLogSinkForTesting(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sinkMutex);
  testSink = std::move(sink);
}
