/*
 * Lists the components whose licences ship with the client and gathers their texts on demand.
 * Adding a source opens no file: licenceSource keeps only the root, and the texts are read when
 * LicenceRegistry::entries() runs the source.
 */
#include "licence_notices.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace kuvo {

const std::vector<LicenceNotice>& licenceNotices() {
  static const std::vector<LicenceNotice> notices = {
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
  return notices;
}

LicenceRegistry& LicenceRegistry::instance() {
  static LicenceRegistry registry;
  return registry;
}

// Sources run in the order they were added and nothing is merged, so a root registered twice
// yields its notices twice.
std::vector<LicenceEntry> LicenceRegistry::entries() const {
  std::vector<LicenceEntry> all;
  for (const Source& source : sources_) {
    std::vector<LicenceEntry> more = source();
    all.insert(all.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  }
  return all;
}

LicenceRegistry::Source licenceSource(std::filesystem::path root) {
  return [root = std::move(root)] {
    std::vector<LicenceEntry> entries;
    for (const LicenceNotice& notice : licenceNotices()) {
      // A file that cannot be opened gives an empty range, so its entry stays in the list with an
      // empty text. Binary mode keeps the line endings as they are on disk.
      std::ifstream file(root / std::filesystem::path(notice.assetPath), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      entries.push_back({std::string(notice.component), std::move(text)});
    }
    return entries;
  };
}

}  // namespace kuvo
