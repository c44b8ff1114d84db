#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/error_code.h"
#include "platform/files.h"

namespace kuvo::platform {

// The user's folder for local application data, created if missing: %LOCALAPPDATA% on
// Windows; $XDG_DATA_HOME (default ~/.local/share) on Linux.
[[nodiscard]] PathResult userDataFolder();

// The per-user runtime folder, held open from the moment it was verified. The user's own
// unprivileged processes can change what its path names, so every file operation in it goes
// through the held folder and refuses links: nothing swapped in after the check is followed.
class RuntimeFolder {
 public:
  // The held folder: a descriptor on Linux, a handle on Windows; defined in the platform's
  // runtime_dir_native.h.
  struct Native;

  struct Opened {
    std::unique_ptr<RuntimeFolder> folder;  // null when it could not be opened or protected
    ErrorCode error = 0;
  };

  // Creates parent/"kuvo-zeph" if missing and opens it without following a link; a link, a
  // junction or anything but a folder in its place is refused. The opened folder is limited to
  // the current user (Windows: LocalSystem and the user, with a High integrity label when the
  // host runs elevated), also when it already existed.
  [[nodiscard]] static Opened open(const std::filesystem::path& parent);

  RuntimeFolder(std::filesystem::path path, std::unique_ptr<Native> native);
  ~RuntimeFolder();
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  // Where the folder was when it was opened: for the core's command line and diagnostics.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to name + ".pending" (owner-only), flushes it and moves it onto `name` in
  // one step, so a reader sees the old file or the whole new one. On failure the pending file
  // is removed and `error` is the failing call's error; a failure after the move (making it
  // durable) removes the new file too, so `name` then holds nothing.
  [[nodiscard]] FileResult writeReplacing(std::string_view name, std::span<const std::byte> bytes);
  [[nodiscard]] FileResult writeReplacing(std::string_view name, std::string_view bytes) {
    return writeReplacing(name, std::as_bytes(std::span(bytes.data(), bytes.size())));
  }

  // Reads the whole regular file `name`. A link or anything but a regular file is refused
  // without blocking (a FIFO in its place fails at once); a file larger than `maxBytes` fails
  // with EFBIG / ERROR_FILE_TOO_LARGE, a short read with EIO / ERROR_HANDLE_EOF. An empty file
  // is a success with no bytes.
  [[nodiscard]] FileReadResult read(std::string_view name, std::size_t maxBytes);

  // Deletes `name` (a link is deleted itself, never what it names). A missing file fails with
  // ENOENT / ERROR_FILE_NOT_FOUND (isFileNotFound).
  [[nodiscard]] FileResult remove(std::string_view name);

  [[nodiscard]] Native& native() { return *native_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<Native> native_;
};

}  // namespace kuvo::platform
