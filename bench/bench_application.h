#pragma once

#include <QCoreApplication>

namespace kuvo::bench {

// The benchmark library owns main; the controller, the service client and the local service
// need an application.
inline void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kuvo_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

}  // namespace kuvo::bench
