// Compiled into every executable that links kuvo::qml: pulls in the module's static plugin.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KuvoPlugin)
