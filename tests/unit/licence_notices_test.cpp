/*
 * Pins the list of licence notices entry by entry, then checks through a real folder on disk that
 * a source built on that list turns the notices into registry entries.
 */
#include "entry/licence_notices.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kuvo {
namespace {

TEST(LicenceNoticesTest, ListsEveryComponentInOrder) {
  // Compared by position; the second test also relies on this order when it looks at entries 0 and
  // 1.
  const char* expected[][2] = {
      {"Noto Sans SC", "assets/fonts/OFL.txt"},
      {"sing-box (GPL-3.0-or-later)", "runtime/GPL-3.0.txt"},
      {"sing-box additional notices", "runtime/sing-box/LICENSE"},
      {"sing-geosite", "runtime/rules/LICENSE-sing-geosite"},
      {"sing-geoip", "runtime/rules/LICENSE-sing-geoip"},
      {"cronet-go bindings", "runtime/cronet/LICENSE-cronet-go"},
      {"NaiveProxy", "runtime/cronet/LICENSE-naiveproxy"},
      {"Chromium", "runtime/cronet/LICENSE-chromium"},
      {"Cronet build sources", "runtime/cronet/SOURCE.md"},
      {"Runtime sources and distribution notes", "runtime/THIRD-PARTY.md"},
  };
  const auto& notices = licenceNotices();
  // Must stop the test on a mismatch, because the loop runs to notices.size() and would read past
  // expected if the list grew.
  ASSERT_EQ(notices.size(), std::size(expected));
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i].component, expected[i][0]);
    EXPECT_EQ(notices[i].assetPath, expected[i][1]);
  }
}

TEST(LicenceNoticesTest, ReadsTheTextsOnlyWhenEnumerated) {
  const auto root = std::filesystem::temp_directory_path() / "kuvo-licence-test";
  // Clears what an interrupted run may have left, so no old text is read.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "runtime");
  LicenceRegistry registry;
  registry.addSource(licenceSource(root));

  // Written after registering: a source reads at enumeration, not before.
  std::ofstream(root / "runtime" / "GPL-3.0.txt") << "GNU GENERAL PUBLIC LICENSE";
  const auto entries = registry.entries();
  // All ten notices appear although one text exists.
  ASSERT_EQ(entries.size(), 10U);
  EXPECT_EQ(entries[1].component, "sing-box (GPL-3.0-or-later)");
  EXPECT_EQ(entries[1].text, "GNU GENERAL PUBLIC LICENSE");
  EXPECT_EQ(entries[0].text, "");  // not installed here
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kuvo
