/*
 * Reads pairs of upload and download counts from JSON text in two ways. A short line is decoded
 * whole, while a connections body goes byte by byte through TotalsReader, which checks the grammar
 * and keeps just two top-level numbers, so its memory does not grow with the body. There step()
 * gives each byte to the token in progress or to structural(), which follows expect_ and a stack
 * of open brackets, and finish() yields totals once the outer object has closed. LineSplitter cuts
 * arriving chunks into lines of limited length.
 */
#include "traffic_stream.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "api_failure.h"
#include "json.h"
#include "reply_readers.h"

namespace kuvo::traffic {
namespace {

// The two counts of one object, by the same strict decoding as the service's replies.
std::optional<std::pair<std::int64_t, std::int64_t>> counts(std::string_view text,
                                                            std::string_view first,
                                                            std::string_view second) {
  Json decoded;
  try {
    decoded = reply::decode(text);
  } catch (const ApiFailure&) {
    return std::nullopt;
  }
  // Both counts must be present and valid; one good count alone gives no result.
  const auto a = reply::nonNegativeInteger(decoded, first);
  const auto b = reply::nonNegativeInteger(decoded, second);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

constexpr std::string_view kUploadKey = "uploadTotal";
// keepKeyByte() uses this length as its limit for stored key bytes, so a longer key added here
// must take over that role.
constexpr std::string_view kDownloadKey = "downloadTotal";  // the longer one
// "-9223372036854775808": anything longer is no 64-bit integer.
constexpr std::size_t kMaxNumberBytes = 20;

}  // namespace

std::optional<Rates> readTrafficLine(std::string_view line) {
  // The length is tested before decoding, so an oversized line costs no parsing.
  if (line.size() > kMaxLineBytes) return std::nullopt;
  const auto read = counts(line, "up", "down");
  if (!read) return std::nullopt;
  return Rates{.up = read->first, .down = read->second};
}

// Chunks may be cut anywhere, even inside a number, an escape or a UTF-8 sequence, because the
// whole position is held in members between calls.
void TotalsReader::append(std::string_view bytes) {
  for (const char c : bytes) {
    if (failed_) return;
    step(static_cast<unsigned char>(c));
  }
}

std::optional<Totals> TotalsReader::finish() const {
  // Expect::nothing is reached when the outer object closes, so a body cut short gives no totals
  // even if both numbers were already read.
  if (failed_ || expect_ != Expect::nothing || !upload_ || !download_) return std::nullopt;
  return Totals{.upload = *upload_, .download = *download_};
}

void TotalsReader::step(unsigned char c) {
  switch (token_) {
    case Token::string:
      stringByte(c);
      return;
    case Token::literal:
      literalByte(c);
      return;
    case Token::number:
      // A number has no closing byte of its own. The byte that ends it, such as the comma in
      // "12,", is not part of it, so it falls through to structural() after endNumber() has stored
      // the value.
      if (numberByte(c)) return;
      endNumber();
      break;
    case Token::none:
      break;
  }
  structural(c);
}

void TotalsReader::structural(unsigned char c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
  switch (expect_) {
    case Expect::topObject:
      if (c != '{') return fail();
      return open(true);
    case Expect::keyOrEnd:
      if (c == '}') return close(true);
      [[fallthrough]];
    case Expect::key:
      if (c != '"') return fail();
      token_ = Token::string;
      stringIsKey_ = true;
      key_.clear();
      // Keys are matched in the outer object alone; an "uploadTotal" inside a nested connection
      // entry is skipped.
      keyMatchable_ = depth_ == 1;
      return;
    case Expect::colon:
      if (c != ':') return fail();
      expect_ = Expect::value;
      if (depth_ != 1 || !keyMatchable_) return;
      member_ = key_ == kUploadKey     ? Member::upload
                : key_ == kDownloadKey ? Member::download
                                       : Member::none;
      // Whatever this value turns out to be, it replaces an earlier one of the same name.
      if (member_ != Member::none) slot(member_).reset();
      return;
    case Expect::valueOrEnd:
      if (c == ']') return close(false);
      return beginValue(c);
    case Expect::value:
      return beginValue(c);
    case Expect::commaOrEnd:
      if (c == ',') {
        // After a comma the closing bracket is no longer acceptable, so "[1,]" and {"a":1,} fail,
        // whereas the keyOrEnd and valueOrEnd states let an empty object or array close.
        expect_ = objects_[depth_ - 1] ? Expect::key : Expect::value;
        return;
      }
      if (c == '}' || c == ']') return close(c == '}');
      return fail();
    case Expect::nothing:
      return fail();
  }
}

void TotalsReader::beginValue(unsigned char c) {
  // Taking the owner out at once means it applies to this value alone. If the value is an array or
  // object, the numbers inside it have no owner and cannot reach a slot.
  const Member owner = std::exchange(member_, Member::none);
  if (c == '{' || c == '[') return open(c == '{');
  if (c == '"') {
    token_ = Token::string;
    stringIsKey_ = false;
    return;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    token_ = Token::number;
    // The first byte decides what may follow: a leading zero takes no further digit, and a minus
    // still needs one.
    numberAt_ = c == '-' ? NumberAt::sign : c == '0' ? NumberAt::zero : NumberAt::whole;
    numberOwner_ = owner;
    number_.clear();
    number_.push_back(static_cast<char>(c));
    numberFits_ = true;
    return;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    token_ = Token::literal;
    literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
    // beginValue() has already matched the first letter, so comparison resumes at index 1.
    literalAt_ = 1;
    return;
  }
  fail();
}

void TotalsReader::open(bool object) {
  // Tested before the write, so the index into objects_ stays below kMaxNesting.
  if (depth_ == kMaxNesting) return fail();
  objects_[depth_] = object;
  ++depth_;
  expect_ = object ? Expect::keyOrEnd : Expect::valueOrEnd;
}

void TotalsReader::close(bool object) {
  // objects_ remembers which bracket opened each level, so a "}" cannot close an array, as in
  // {"a":[1}.
  if (depth_ == 0 || objects_[depth_ - 1] != object) return fail();
  --depth_;
  expect_ = depth_ == 0 ? Expect::nothing : Expect::commaOrEnd;
}

// Escapes, surrogate pairs and UTF-8 are checked as the service replies' parser checks them.
void TotalsReader::stringByte(unsigned char c) {
  switch (inString_) {
    case InString::plain:
      if (utf8Left_ > 0) {
        // The special bounds set by a lead byte concern just the first continuation byte, so they
        // return to 80–BF after it. With E0 the next byte must be A0 or higher, which rules out
        // overlong forms.
        if (c < utf8Low_ || c > utf8High_) return fail();
        --utf8Left_;
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        return;
      }
      if (c == '"') return endString();
      if (c == '\\') {
        inString_ = InString::escape;
        return;
      }
      if (c < 0x20) return fail();
      if (c < 0x80) return keepKeyByte(static_cast<char>(c));
      // Both wanted keys are plain ASCII, so a key with any other character cannot match. Its
      // bytes are still checked.
      keyMatchable_ = false;
      if (c >= 0xC2 && c <= 0xDF) {
        utf8Left_ = 1;
      } else if (c == 0xE0) {
        utf8Left_ = 2;
        utf8Low_ = 0xA0;
      } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        utf8Left_ = 2;
      } else if (c == 0xED) {
        utf8Left_ = 2;
        utf8High_ = 0x9F;  // no surrogates
      } else if (c == 0xF0) {
        utf8Left_ = 3;
        utf8Low_ = 0x90;
      } else if (c >= 0xF1 && c <= 0xF3) {
        utf8Left_ = 3;
      } else if (c == 0xF4) {
        utf8Left_ = 3;
        utf8High_ = 0x8F;  // nothing past U+10FFFF
      } else {
        fail();
      }
      return;
    case InString::escape: {
      inString_ = InString::plain;
      switch (c) {
        case '"':
        case '\\':
        case '/':
          return keepKeyByte(static_cast<char>(c));
        case 'b':
          return keepKeyByte('\b');
        case 'f':
          return keepKeyByte('\f');
        case 'n':
          return keepKeyByte('\n');
        case 'r':
          return keepKeyByte('\r');
        case 't':
          return keepKeyByte('\t');
        case 'u':
          inString_ = InString::hex;
          hexDigits_ = 0;
          codeUnit_ = 0;
          return;
        default:
          return fail();
      }
    }
    case InString::hex: {
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return fail();
      }
      codeUnit_ = codeUnit_ * 16 + digit;
      if (++hexDigits_ < 4) return;
      const bool high = codeUnit_ >= 0xD800 && codeUnit_ <= 0xDBFF;
      const bool low = codeUnit_ >= 0xDC00 && codeUnit_ <= 0xDFFF;
      // A low surrogate is valid exactly when a high one came just before it. Comparing the flag
      // with low rejects both a lone low half and a high half followed by something else, and
      // clears the flag in the same step.
      if (std::exchange(lowSurrogateDue_, false) != low) return fail();
      if (high) {
        lowSurrogateDue_ = true;
        inString_ = InString::lowEscape;
        return;
      }
      inString_ = InString::plain;
      if (codeUnit_ < 0x80) return keepKeyByte(static_cast<char>(codeUnit_));
      keyMatchable_ = false;
      return;
    }
    case InString::lowEscape:
      if (c != '\\') return fail();
      inString_ = InString::lowU;
      return;
    case InString::lowU:
      if (c != 'u') return fail();
      inString_ = InString::hex;
      hexDigits_ = 0;
      codeUnit_ = 0;
      return;
  }
}

void TotalsReader::endString() {
  token_ = Token::none;
  expect_ = stringIsKey_ ? Expect::colon : Expect::commaOrEnd;
}

void TotalsReader::keepKeyByte(char c) {
  if (!stringIsKey_ || !keyMatchable_) return;
  // A further byte makes the key longer than either wanted name, so it is given up and key_ stays
  // bounded however long the key is.
  if (key_.size() == kDownloadKey.size()) {
    keyMatchable_ = false;
    return;
  }
  key_.push_back(c);
}

// Returns false when c is not part of the number and the number is complete. After fail() it
// returns true, so that step() does not go on to store a broken number.
bool TotalsReader::numberByte(unsigned char c) {
  const bool digit = c >= '0' && c <= '9';
  const bool exponentMark = c == 'e' || c == 'E';
  switch (numberAt_) {
    case NumberAt::sign:
      if (!digit) break;
      numberAt_ = c == '0' ? NumberAt::zero : NumberAt::whole;
      break;
    case NumberAt::zero:
    case NumberAt::whole:
      if (digit && numberAt_ == NumberAt::whole) break;
      if (digit) {
        fail();
        return true;
      }
      if (c == '.') {
        numberAt_ = NumberAt::point;
        break;
      }
      if (exponentMark) {
        numberAt_ = NumberAt::exponentMark;
        break;
      }
      return false;
    case NumberAt::point:
      if (!digit) {
        fail();
        return true;
      }
      numberAt_ = NumberAt::fraction;
      break;
    case NumberAt::fraction:
      if (digit) break;
      if (exponentMark) {
        numberAt_ = NumberAt::exponentMark;
        break;
      }
      return false;
    case NumberAt::exponentMark:
      if (c == '+' || c == '-') {
        numberAt_ = NumberAt::exponentSign;
        break;
      }
      if (!digit) {
        fail();
        return true;
      }
      numberAt_ = NumberAt::exponent;
      break;
    case NumberAt::exponentSign:
      if (!digit) {
        fail();
        return true;
      }
      numberAt_ = NumberAt::exponent;
      break;
    case NumberAt::exponent:
      if (!digit) return false;
      break;
  }
  // Still at sign after the switch means that the byte after the minus was no digit.
  if (numberAt_ == NumberAt::sign) {
    fail();  // a minus sign alone
    return true;
  }
  if (numberOwner_ != Member::none && numberFits_) {
    // The syntax check continues past the limit, but the bytes are no longer stored and
    // endNumber() will drop the value.
    if (number_.size() == kMaxNumberBytes) {
      numberFits_ = false;
    } else {
      number_.push_back(static_cast<char>(c));
    }
  }
  return true;
}

void TotalsReader::endNumber() {
  token_ = Token::none;
  expect_ = Expect::commaOrEnd;
  if (numberOwner_ == Member::none) return;
  // A fraction or an exponent makes it no integer, however it reads (1.0 and 1e3 are floats).
  if (!numberFits_ || number_.find_first_of(".eE") != std::string::npos) return;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number_.data(), number_.data() + number_.size(), value);
  // A number out of range or below zero is valid JSON, so it does not fail the body. It leaves the
  // slot empty, and finish() then returns nothing unless a later member of the same name fills it.
  if (error != std::errc() || end != number_.data() + number_.size() || value < 0) return;
  slot(numberOwner_) = value;
}

void TotalsReader::literalByte(unsigned char c) {
  if (c != static_cast<unsigned char>(literal_[literalAt_])) return fail();
  if (++literalAt_ < literal_.size()) return;
  token_ = Token::none;
  // A letter too many, as in "truex", is caught next by structural(), which now expects a comma or
  // a closing bracket.
  expect_ = Expect::commaOrEnd;
}

// Member::none would also land on download_, so callers must rule it out first.
std::optional<std::int64_t>& TotalsReader::slot(Member member) {
  return member == Member::upload ? upload_ : download_;
}

std::optional<Totals> readConnectionTotals(std::string_view body) {
  TotalsReader reader;
  reader.append(body);
  return reader.finish();
}

void LineSplitter::append(std::string_view bytes) {
  if (faulted_) return;
  // Lines already handed out are removed here in one go, which spares next() from shifting the
  // buffer for each line. An unfinished line stays and is joined with the new bytes.
  buffer_.erase(0, std::exchange(start_, 0));
  buffer_.append(bytes);
}

// Call it after each append() until it returns nothing, which means either that no complete line
// is waiting or that the splitter has faulted. After "a\nb" it gives "a" and then nothing;
// appending "c\n" makes the next line "bc".
std::optional<std::string> LineSplitter::next() {
  if (faulted_) return std::nullopt;
  const std::size_t end = buffer_.find('\n', start_);
  const std::size_t length = (end == std::string::npos ? buffer_.size() : end) - start_;
  // An unfinished line is measured too, so a stream without line breaks is stopped at the limit
  // instead of filling the buffer. The fault is lasting: both methods then return at once.
  if (length > kMaxLineBytes) {
    faulted_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(start_, length);
  start_ = end + 1;
  return line;
}

}  // namespace kuvo::traffic
