// The command line as the start-up sees it, split by the system from what a parent passed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/helper_program.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

const std::string kPrintArguments = test::helperProgram("print_arguments");

// Bytes are compared as hex, so no console encoding can blur a difference: "two" becomes 74776f.
// An empty argument becomes "-" and so still shows in the output.
std::string hex(const std::string& text) {
  if (text.empty()) return "-";
  std::string result;
  char digits[3];
  for (const char c : text) {
    // Where char is signed, the first byte of 中 (e4) would widen to ffffffe4 without the cast, and
    // the three-byte buffer would keep just "ff".
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
    result += digits;
  }
  return result;
}

TEST(CommandLineTest, ArrivesAsUtf8ArgumentsUnchanged) {
  const std::vector<std::string> arguments = {
      "--stop-owned-core",    "two words", "中文参数", "", "quote\"inside", "back\\slash\\",
      "tab\tand \\\"both\\\""};
  const test::ProgramRun run = test::runProgram(kPrintArguments, arguments, 20s);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  std::vector<std::string> lines;
  std::istringstream output(run.output);
  for (std::string line; std::getline(output, line);) {
    // getline drops the line feed alone; a Windows program may end its lines with a carriage
    // return as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), arguments.size() + 1) << run.output;  // the program comes first
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    SCOPED_TRACE(arguments[i]);
    EXPECT_EQ(lines[i + 1], hex(arguments[i]));
  }
}

}  // namespace
}  // namespace kuvo::platform
