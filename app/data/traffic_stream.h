#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Readers of what the running core's controller reports about traffic: the per-second rates of
// its /traffic stream and the running totals of its /connections answer.
namespace kuvo::traffic {

// Bytes per second, as one line of the stream gives them.
struct Rates {
  std::int64_t up = 0;
  std::int64_t down = 0;

  friend bool operator==(const Rates&, const Rates&) = default;
};

// Bytes since the core started.
struct Totals {
  std::int64_t upload = 0;
  std::int64_t download = 0;

  friend bool operator==(const Totals&, const Totals&) = default;
};

// The most a stream line or the /connections answer may take; more is a fault.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024;
inline constexpr std::size_t kMaxConnectionsBytes = 1024 * 1024;

// One line of the stream, without its line end: a JSON object whose "up" and "down" are
// non-negative integers that fit 64 bits. Other members are ignored; anything else is none.
[[nodiscard]] std::optional<Rates> readTrafficLine(std::string_view line);

// The /connections answer: a JSON object whose "uploadTotal" and "downloadTotal" are read as
// the stream's members are. Other members are ignored; anything else is none.
[[nodiscard]] std::optional<Totals> readConnectionTotals(std::string_view body);

// Cuts a byte stream into lines at "\n", however the bytes were split when they arrived.
// Read in pull style: append() what arrived, then next() until it gives none, then faulted().
class LineSplitter {
 public:
  void append(std::string_view bytes);
  // The next complete line without its "\n"; none while the rest is incomplete, or once faulted.
  [[nodiscard]] std::optional<std::string> next();
  // A line longer than kMaxLineBytes came; the splitter takes nothing more.
  [[nodiscard]] bool faulted() const { return faulted_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the first line not yet handed out begins
  bool faulted_ = false;
};

}  // namespace kuvo::traffic
