#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

// What every fuzz target shares: how a broken property stops the run, how the input is read as
// text or cut into chunks, and an independent check of JSON text.
namespace kuvo::fuzz {

// A property that must hold for every input. A violation stops the run like a crash, so that
// libFuzzer keeps the input; only the property's name is printed, never the input.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::fflush(stderr);
  __builtin_trap();
}

// Days from 1970-01-01 to a proleptic Gregorian date: the independent calendar the time
// readers are checked against.
[[nodiscard]] inline std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - 719'468;
}

[[nodiscard]] inline bool isValidDate(int year, int month, int day) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

[[nodiscard]] inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Cuts `text` into pieces whose lengths come from a small generator seeded by `seed`, so that
// the fuzzer moves the cut points by changing the seed bytes. Pieces are 1 to 64 bytes long,
// or the whole text for seed 0.
[[nodiscard]] inline std::vector<std::string_view> chunks(std::string_view text,
                                                          std::uint32_t seed) {
  std::vector<std::string_view> pieces;
  if (seed == 0) {
    pieces.push_back(text);
    return pieces;
  }
  std::uint32_t state = seed;
  while (!text.empty()) {
    state = state * 1'103'515'245U + 12'345U;
    const std::size_t length = 1 + (state >> 16) % 64;
    pieces.push_back(text.substr(0, length));
    text.remove_prefix(pieces.back().size());
  }
  return pieces;
}

// Whether the text follows the JSON grammar, worked out here on its own: numbers by their form
// alone (however large), strings by their escapes alone (their UTF-8 is the parsers' to check).
// Without recursion, since a text may be nested as deep as it is long.
[[nodiscard]] inline bool isJsonText(std::string_view text) {
  std::size_t pos = 0;
  const auto peek = [&] { return pos < text.size() ? text[pos] : '\0'; };
  const auto take = [&](char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  const auto space = [&] {
    while (pos < text.size() && std::string_view(" \t\n\r").find(text[pos]) != text.npos)
      ++pos;
  };
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      ++pos;
    return pos - start;
  };
  const auto number = [&] {
    (void)take('-');
    if (!take('0') && digits() == 0) return false;
    if (take('.') && digits() == 0) return false;
    if (take('e') || take('E')) {
      if (!take('+')) (void)take('-');
      if (digits() == 0) return false;
    }
    return true;
  };
  const auto string = [&] {
    if (!take('"')) return false;
    while (pos < text.size()) {
      const auto c = static_cast<unsigned char>(text[pos++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (pos >= text.size()) return false;
      const char escaped = text[pos++];
      if (escaped != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escaped) == text.npos) return false;
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos++]))) {
          return false;
        }
      }
    }
    return false;
  };
  const auto key = [&] {
    space();
    if (!string()) return false;
    space();
    return take(':');
  };

  std::vector<char> open;  // the containers around the next value: '{' or '['
  for (;;) {
    // A value.
    space();
    if (take('{')) {
      space();
      if (!take('}')) {
        open.push_back('{');
        if (!key()) return false;
        continue;
      }
    } else if (take('[')) {
      space();
      if (!take(']')) {
        open.push_back('[');
        continue;
      }
    } else if (peek() == '"') {
      if (!string()) return false;
    } else if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
      if (!number()) return false;
    } else if (text.substr(pos).starts_with("true")) {
      pos += 4;
    } else if (text.substr(pos).starts_with("false")) {
      pos += 5;
    } else if (text.substr(pos).starts_with("null")) {
      pos += 4;
    } else {
      return false;
    }
    // What follows it: the end of the text, the next member or element, or closing brackets.
    for (;;) {
      space();
      if (open.empty()) return pos == text.size();
      if (take(',')) {
        if (open.back() == '{' && !key()) return false;
        break;
      }
      if (!take(open.back() == '{' ? '}' : ']')) return false;
      open.pop_back();
    }
  }
}

}  // namespace kuvo::fuzz
