// A second start's restore request on its own, for the tests of the window that answers it:
//   kuvo_restore_requester INSTANCE-NAME
// Ends with 0 when the request was sent, 1 when nobody could be asked.
#include <cstdio>

#include "platform/restore_request.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kuvo_restore_requester INSTANCE-NAME\n", stderr);
    return 2;
  }
  return kuvo::platform::requestRestore(argv[1]) ? 0 : 1;
}
