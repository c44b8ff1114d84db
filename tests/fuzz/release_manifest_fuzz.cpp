// The release manifest: its body as it arrives (plain or gzip, bounded by the inflated size)
// and the manifest reader.
//
// Input: one byte whose lowest bit picks gzip, two bytes that seed where the body is cut into
// chunks, then the body.
//
// Properties: the body reads the same however it is cut; it fails only for the limit or a
// corrupt stream; what it keeps is never over the limit, is the body itself when plain, and
// comes back unchanged through gzip. Only JSON text is read as a manifest; the reader fails only
// with the one status text, and a release it returns is the manifest's own version (written the
// one way it can be), notes and time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "data/client_update.h"
#include "data/json.h"
#include "data/utc_time.h"
#include "fuzz/fuzz_support.h"
#include "kuvo/settings.h"

namespace {

using kuvo::Json;
using kuvo::ManifestBody;
using kuvo::fuzz::require;

constexpr std::size_t kLimit = kuvo::ClientUpdateController::kMaxManifestBytes;
constexpr std::string_view kUnavailable = "更新信息暂时不可用，请稍后重试。";
constexpr std::string_view kWebsite = kuvo::settings::kWebsiteUrl;

struct Outcome {
  enum class Kind { read, overLimit, corrupt };
  Kind kind = Kind::read;
  std::string bytes;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome receive(ManifestBody::Encoding encoding, std::string_view body, std::uint32_t seed) {
  ManifestBody manifest(encoding, kLimit);
  try {
    for (const std::string_view piece : kuvo::fuzz::chunks(body, seed))
      manifest.append(piece);
    manifest.finish();
  } catch (const kuvo::UpdateProblem& problem) {
    require(problem.message() == kUnavailable, "an over-long body is the unavailable problem");
    return {.kind = Outcome::Kind::overLimit};
  } catch (const std::runtime_error&) {
    return {.kind = Outcome::Kind::corrupt};
  }
  require(manifest.bytes().size() <= kLimit, "a body that was read is within the limit");
  require(manifest.decodedBytes() == manifest.bytes().size(),
          "a body that was read kept every decoded byte");
  return {.kind = Outcome::Kind::read, .bytes = manifest.bytes()};
}

std::string gzip(std::string_view data) {
  z_stream stream{};
  require(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflate starts");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  require(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate finishes");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Major.minor.patch+build written back from its numbers; the form allows no other spelling.
std::string written(const kuvo::UpdateVersion& version) {
  const auto& parts = version.parts();
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "+" + std::to_string(parts[3]);
}

void checkVersionText(std::string_view text) {
  const auto version = kuvo::UpdateVersion::fromText(text);
  if (!version) return;
  require(version->text() == text && written(*version) == text,
          "a version is read only in the one way it is written");
  require(version->compareTo(*version) == 0, "a version equals itself");
}

void checkManifest(const std::string& bytes) {
  Json value;
  try {
    value = kuvo::decodeManifest(bytes);
  } catch (const std::runtime_error&) {
    return;
  }
  require(kuvo::fuzz::isJsonText(bytes) && !bytes.starts_with("\xEF\xBB\xBF"),
          "a manifest is read only from JSON text");
  std::optional<kuvo::ClientUpdate> release;
  try {
    release = kuvo::parseUpdateManifest(value, kWebsite);
  } catch (const kuvo::UpdateProblem& problem) {
    require(problem.message() == kUnavailable, "a broken manifest is the unavailable problem");
    return;
  }
  if (!release) {
    require(value.at("enabled") == false, "no release only when the manifest says so");
    return;
  }
  require(value.at("enabled") == true, "a release only from an enabled manifest");
  require(release->version() == value.at("version").get<std::string>(),
          "the release is the manifest's version");
  const auto version = kuvo::UpdateVersion::fromText(release->version());
  require(version && written(*version) == release->version(), "the release's version is valid");
  require(release->notes() == value.at("notes").get<std::string>(),
          "the release notes are the manifest's");
  require(kuvo::UtcTime::parseIso8601(value.at("releasedAt").get<std::string>()) ==
              release->releasedAt(),
          "the release time is the manifest's");
  const std::string digest = value.at("sha256").get<std::string>();
  require(value.at("downloadUrl") ==
              std::string(kWebsite) + std::string(kuvo::settings::kUpdateDownloadPath) +
                  release->version() + "/" + digest.substr(0, 12) + "/kuvo-" + release->version() +
                  std::string(kuvo::settings::kUpdatePackageSuffix),
          "the release's package is where the channel puts it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto encoding =
      (data[0] & 1) != 0 ? ManifestBody::Encoding::gzip : ManifestBody::Encoding::identity;
  const std::uint32_t seed = static_cast<std::uint32_t>(data[1]) << 8 | data[2];
  const std::string_view body = kuvo::fuzz::textOf(data + 3, size - 3);

  const Outcome cut = receive(encoding, body, seed);
  const Outcome whole = receive(encoding, body, 0);
  require(cut == whole, "a body reads the same however it arrives");
  if (encoding == ManifestBody::Encoding::identity) {
    require((whole.kind == Outcome::Kind::read) == (body.size() <= kLimit),
            "a plain body fails only over the limit");
    require(whole.kind != Outcome::Kind::read || whole.bytes == body,
            "a plain body is kept as it is");
  }
  if (whole.kind != Outcome::Kind::read) return 0;

  const Outcome again = receive(ManifestBody::Encoding::gzip, gzip(whole.bytes), seed);
  require(again == whole, "a body comes back unchanged through gzip");

  checkVersionText(whole.bytes);
  checkManifest(whole.bytes);
  return 0;
}
