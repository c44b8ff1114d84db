#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kuvo {

// One component whose licence travels with the client, and where its text lies under the
// installation root.
struct LicenceNotice {
  std::string_view component;
  std::string_view assetPath;
};

struct LicenceEntry {
  std::string component;
  // Empty when the file is not installed.
  std::string text;
};

// The notices in the order they are listed.
[[nodiscard]] const std::vector<LicenceNotice>& licenceNotices();

// Where licence texts are gathered; a source is read only when the entries are asked for.
class LicenceRegistry {
 public:
  using Source = std::function<std::vector<LicenceEntry>()>;

  [[nodiscard]] static LicenceRegistry& instance();

  void addSource(Source source) { sources_.push_back(std::move(source)); }
  [[nodiscard]] std::vector<LicenceEntry> entries() const;

 private:
  std::vector<Source> sources_;
};

// Reads the listed files under root each time it is enumerated.
[[nodiscard]] LicenceRegistry::Source licenceSource(std::filesystem::path root);

}  // namespace kuvo
