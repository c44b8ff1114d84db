// kuvo_capability_probe: a Qt generic plugin that only says it was loaded, and with which
// rights. When Qt creates it (QT_QPA_GENERIC_PLUGINS=kuvo_capability_probe, its folder's parent
// in QT_PLUGIN_PATH) it writes the "CapEff:" line of /proc/self/status to the file named by
// KUVO_PROBE_OUT. Tests put it in a client's way to see whether the client takes plugins from
// folders that its environment names.
#include <cstdlib>
#include <fstream>
#include <string>

#include <QGenericPlugin>
#include <QObject>
#include <QString>

namespace {

void reportLoaded() {
  const char* out = std::getenv("KUVO_PROBE_OUT");
  if (out == nullptr) return;
  std::ifstream status("/proc/self/status");
  std::string capabilities = "CapEff: unknown";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) {
      capabilities = line;
      break;
    }
  }
  std::ofstream(out) << capabilities << '\n';
}

}  // namespace

class CapabilityProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "capability_probe.json")

 public:
  QObject* create(const QString& /*key*/, const QString& /*specification*/) override {
    reportLoaded();
    // Qt keeps what it is given for the life of the application.
    return new QObject(this);
  }
};

#include "capability_probe_plugin.moc"
