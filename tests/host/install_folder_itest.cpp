// The client finds what it ships (licence notices, the font) beside its program; an install
// folder named in Chinese must not hide them (on Windows a narrow path would go through the
// ANSI code page).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/helper_program.h"
#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TEST(InstallFolderTest, FilesBesideTheProgramAreFoundUnderANonAsciiFolder) {
  test::ScratchDir scratch("install-folder");
  const std::filesystem::path helper = fromUtf8(test::helperProgram("read_beside_program"));
  const std::filesystem::path folder = scratch.path() / fromUtf8("软件 kuvo·测试");
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / helper.filename();
  std::filesystem::copy_file(helper, program);
  std::ofstream(folder / "notice.txt", std::ios::binary) << "licence text";

  const std::u8string programUtf8 = program.u8string();
  const test::ProgramRun run =
      test::runProgram(std::string(programUtf8.begin(), programUtf8.end()), {"notice.txt"}, 20s);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "licence text");
}

}  // namespace
}  // namespace kuvo::platform
