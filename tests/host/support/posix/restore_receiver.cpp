#include "support/restore_receiver.h"

#include "platform/restore_request.h"

namespace kuvo::test {

namespace {

class SocketReceiver final : public RestoreReceiver {
 public:
  explicit SocketReceiver(const platform::NamedLock& lock) : lock_(lock) {}

  int takeRequests() override {
    int count = 0;
    for (;;) {
      switch (platform::acceptRestoreRequest(lock_)) {
        case platform::RestoreRequest::kNone:
          return count;
        case platform::RestoreRequest::kRestore:
          ++count;
          break;
        case platform::RestoreRequest::kRefused:
          break;
      }
    }
  }

 private:
  const platform::NamedLock& lock_;
};

}  // namespace

std::unique_ptr<RestoreReceiver> openRestoreReceiver(const platform::NamedLock& instanceLock,
                                                     std::string_view /*instanceName*/) {
  if (!instanceLock.held()) return nullptr;
  return std::make_unique<SocketReceiver>(instanceLock);
}

}  // namespace kuvo::test
