// The resources compiled into kuvo_zeph.exe, read back from the built file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kuvo/settings.h"
#include "platform/windows/utf16.h"

namespace kuvo {
namespace {

// The Windows calls below take wide paths, so the path given by the build is converted once for
// the whole file.
const std::wstring kHost = platform::utf8ToUtf16(KUVO_HEADLESS_HOST);

// "0.1.15+16" as the four numbers of a file version.
std::vector<std::uint16_t> versionNumbers(std::string_view version) {
  // "0.1.15+16" gives 0, 1, 15, 16. A part that is not a number, or is above 65535, ends the
  // parse, and what was read so far is kept.
  std::vector<std::uint16_t> numbers;
  const char* position = version.data();
  const char* const end = version.data() + version.size();
  while (position < end) {
    std::uint16_t number = 0;
    const auto [next, error] = std::from_chars(position, end, number);
    if (error != std::errc()) break;
    numbers.push_back(number);
    // from_chars stops at the first character that is no digit, and the step of one skips it
    // whatever it is: the '+' after 15 goes the same way as the dots. At the end there is nothing
    // to skip, so position never passes end.
    position = next == end ? end : next + 1;
  }
  // Pads "0.1" to 0, 1, 0, 0 and cuts any fifth number, so callers may index 0 to 3 unchecked.
  numbers.resize(4, 0);
  return numbers;
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the program's code does not run and its imports are not loaded; only its
    // resources can be read.
    module_ = LoadLibraryExW(kHost.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << KUVO_HEADLESS_HOST << ": " << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after SetUp failed to load the file, when there is nothing to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The view points into the mapped module, so it is valid only until TearDown. A resource that is
  // not found gives an empty view, which the tests reject first.
  std::string_view resource(LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

TEST(VersionResourceTest, CarriesTheBuildsVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(kHost.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  // VerQueryValueW returns pointers into this block, so it must outlive fixed and text.
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(kHost.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto numbers = versionNumbers(settings::kVersion);
  // Each DWORD packs two numbers, the earlier one in the high word: 0.1.15+16 is 0x00000001 in MS
  // and 0x000F0010 in LS.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), numbers[0]);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), numbers[1]);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), numbers[2]);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), numbers[3]);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  // The eight hex digits in the path name a language and a code page; strings stored under another
  // pair are not found.
  for (const wchar_t* key : {L"\\StringFileInfo\\080404b0\\FileVersion",
                             L"\\StringFileInfo\\080404b0\\ProductVersion"}) {
    SCOPED_TRACE(platform::utf16ToUtf8(key).value_or("?"));
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(platform::utf16ToUtf8(std::wstring_view(text)), settings::kVersion);
  }
}

TEST_F(ResourceTest, HasTheIconInTheUsualSizes) {
  // RT_GROUP_ICON: a 6-byte header, then 14 bytes per image, the first byte its width (0: 256).
  const std::string_view group = resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  // The count is a little-endian 16-bit field and only its low byte is read. With 256 images or
  // more the size check on the next line fails.
  const std::size_t count = static_cast<unsigned char>(group[4]);
  ASSERT_EQ(group.size(), 6 + 14 * count);
  std::vector<int> widths;
  for (std::size_t i = 0; i < count; ++i) {
    // Without the cast, a width of 128 or more could come out negative where char is signed.
    const int width = static_cast<unsigned char>(group[6 + 14 * i]);
    widths.push_back(width == 0 ? 256 : width);
  }
  for (const int size : {16, 24, 32, 48, 256}) {
    EXPECT_NE(std::find(widths.begin(), widths.end(), size), widths.end()) << size;
  }
}

TEST_F(ResourceTest, ManifestAsksForAdministratorAndPerMonitorDpi) {
  const std::string_view manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_FALSE(manifest.empty());
  // A plain substring search: the quoting must match exactly, while the order of the elements does
  // not matter.
  for (const char* part : {R"(level="requireAdministrator")", R"(uiAccess="false")",
                           ">PerMonitorV2<", R"(Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")"}) {
    EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
  }
}

}  // namespace
}  // namespace kuvo
