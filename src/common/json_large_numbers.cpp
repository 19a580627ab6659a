#include "common/json_large_numbers.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool inNumberRun(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The end of the string whose opening quote is at i (past its closing
// quote, or the end of the text).
size_t skipString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

bool needsPlaceholder(std::string_view number) {
  return number.size() > 18 || number.find_first_of("eE") != std::string_view::npos;
}

}  // namespace

bool isJsonNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

JsonWithPlaceholders placeLargeNumbers(std::string_view json) {
  JsonWithPlaceholders out{std::string(json), {}};
  size_t i = 0;
  while (i < json.size()) {
    if (json[i] == '"') {
      i = skipString(json, i);
      continue;
    }
    if (json[i] != '-' && !isDigit(json[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < json.size() && inNumberRun(json[end])) ++end;
    const std::string_view number = json.substr(i, end - i);
    if (isJsonNumber(number) && needsPlaceholder(number)) {
      // At least three characters: a number with an exponent has them, a
      // longer one more.
      out.text.replace(i, number.size(), "0e" + std::string(number.size() - 2, '0'));
      out.originals.emplace(i, std::string(number));
    }
    i = end;
  }
  return out;
}
