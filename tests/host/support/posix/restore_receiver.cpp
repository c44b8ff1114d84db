/*
 * Counts restore requests by asking the instance lock for them through acceptRestoreRequest,
 * passing on whether to answer. No state is kept between calls.
 */
#include "support/restore_receiver.h"

#include "platform/restore_request.h"

namespace kuvo::test {

namespace {

class SocketReceiver final : public RestoreReceiver {
 public:
  SocketReceiver(const platform::NamedLock& lock, bool answer) : lock_(lock), answer_(answer) {}

  // Loops until kNone, so one call takes all that is waiting: kRestore, kRefused, kRestore, kNone
  // gives 2.
  int takeRequests() override {
    int count = 0;
    for (;;) {
      switch (platform::acceptRestoreRequest(lock_, answer_)) {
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
  // Held by reference, so the lock must outlive the receiver.
  const platform::NamedLock& lock_;
  bool answer_;
};

}  // namespace

std::unique_ptr<RestoreReceiver> openRestoreReceiver(const platform::NamedLock& instanceLock,
                                                     std::string_view /*instanceName*/,
                                                     bool answer) {
  // Without holding the lock there is nothing to listen on.
  if (!instanceLock.held()) return nullptr;
  return std::make_unique<SocketReceiver>(instanceLock, answer);
}

}  // namespace kuvo::test
