// The process's one line logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS <message>\n" in local time.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// The line as written for a message logged at the given local time.
std::string formatLogLine(const std::tm& local, std::string_view message);

// Writes one line atomically; safe from any thread.
void logLine(std::string_view message);

// Writes the line and ends the process with exit status 1.
[[noreturn]] void logFatal(std::string_view message);

// Tests may capture lines instead of writing them; pass nullptr to restore.
void setLogSinkForTesting(std::function<void(std::string_view line)> sink);
