#pragma once

#include <bitset>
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

// The most a stream line may take; more is a fault.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024;

// One line of the stream, without its line end: a JSON object whose "up" and "down" are
// non-negative integers that fit 64 bits. Other members are ignored; anything else is none.
[[nodiscard]] std::optional<Rates> readTrafficLine(std::string_view line);

// The /connections answer read as it arrives, keeping only the two totals: the answer also
// lists every open connection, and a few thousand of them pass a mebibyte. What it keeps is
// bounded (the nesting, one top-level member name, one number), whatever the answer's size.
// The rules are the service replies' strict ones: UTF-8 JSON nested at most 512 deep, an object
// at the top whose "uploadTotal" and "downloadTotal" are non-negative integers that fit 64 bits
// (of a repeated member the last counts). Other members, and members of those names further
// down, are ignored.
class TotalsReader {
 public:
  void append(std::string_view bytes);
  // The answer has already broken a rule; nothing that follows can mend it.
  [[nodiscard]] bool failed() const { return failed_; }
  // Once the answer has ended: the totals, or none when it broke a rule.
  [[nodiscard]] std::optional<Totals> finish() const;

  static constexpr std::size_t kMaxNesting = 512;

 private:
  // What the next byte outside a string, number or literal may be.
  enum class Expect : std::uint8_t {
    topObject,
    keyOrEnd,  // just after "{"
    key,       // after "," in an object
    colon,
    value,       // after ":", or after "," in an array
    valueOrEnd,  // just after "["
    commaOrEnd,
    nothing,  // the top object has ended: white space only
  };
  enum class Token : std::uint8_t { none, string, number, literal };
  enum class InString : std::uint8_t {
    plain,
    escape,     // after a backslash
    hex,        // among the four digits of a "u" escape
    lowEscape,  // a high surrogate was read: its low half's backslash must follow
    lowU,       // ... and then its "u"
  };
  enum class NumberAt : std::uint8_t {
    sign,
    zero,  // a leading 0: no digit may follow
    whole,
    point,
    fraction,
    exponentMark,
    exponentSign,
    exponent,
  };
  enum class Member : std::uint8_t { none, upload, download };

  void step(unsigned char c);
  void structural(unsigned char c);
  void beginValue(unsigned char c);
  void open(bool object);
  void close(bool object);
  void stringByte(unsigned char c);
  void endString();
  void keepKeyByte(char c);
  // False when the byte is no part of the number, which then has ended before it.
  [[nodiscard]] bool numberByte(unsigned char c);
  void endNumber();
  void literalByte(unsigned char c);
  [[nodiscard]] std::optional<std::int64_t>& slot(Member member);
  void fail() { failed_ = true; }

  bool failed_ = false;
  Expect expect_ = Expect::topObject;
  Token token_ = Token::none;
  std::size_t depth_ = 0;
  std::bitset<kMaxNesting> objects_;  // of each open container: an object, else an array

  InString inString_ = InString::plain;
  bool stringIsKey_ = false;
  int utf8Left_ = 0;  // continuation bytes still due, the next within [utf8Low_, utf8High_]
  unsigned char utf8Low_ = 0x80;
  unsigned char utf8High_ = 0xBF;
  int hexDigits_ = 0;
  std::uint32_t codeUnit_ = 0;
  bool lowSurrogateDue_ = false;

  // The name of the top-level member being read, decoded; past the longest wanted name, or
  // holding anything but ASCII, it can match none and is no longer kept.
  std::string key_;
  bool keyMatchable_ = false;
  Member member_ = Member::none;  // whose value comes next

  NumberAt numberAt_ = NumberAt::sign;
  Member numberOwner_ = Member::none;
  std::string number_;  // the wanted member's number, while it fits
  bool numberFits_ = true;

  std::string_view literal_;
  std::size_t literalAt_ = 0;

  std::optional<std::int64_t> upload_;
  std::optional<std::int64_t> download_;
};

// The whole /connections answer at once, by TotalsReader's rules.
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
