#pragma once

namespace kuvo::platform {

// COM as a single-threaded apartment on this thread for the object's lifetime, as the shell's
// and the UI toolkit's objects expect of the window thread. Nothing on Linux.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  [[nodiscard]] bool initialised() const { return initialised_; }

 private:
  bool initialised_ = false;
};

}  // namespace kuvo::platform
