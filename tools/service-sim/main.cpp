/*
 * Starts the simulated service from the command line, prints one start line on stdout that tells a
 * caller how to reach it, then serves until the process ends. Options are checked first: bad input
 * exits with 2, a failure to listen with 1, and neither prints a start line. Errors and the
 * per-request log go to stderr, which keeps them out of what the caller parses.
 */
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include "service_sim.h"

namespace {

constexpr const char* kPasswordVariable = "KUVO_SIM_PASSWORD";

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("service-sim"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The local HTTPS service of kuvo: desktop API, subscription, release "
                     "manifest, one demo account and fault injection under /_sim/."));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringLiteral("port"),
                                      QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                      QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption certOption(
      QStringLiteral("cert-dir"),
      QStringLiteral("Directory with server.pem, server.key and ca.pem."), QStringLiteral("DIR"),
      kuvo::sim::ServiceSim::defaultCertificateDir());
  const QCommandLineOption emailOption(QStringLiteral("email"),
                                       QStringLiteral("E-mail of the demo account."),
                                       QStringLiteral("E"), QStringLiteral("demo@kuvo.run"));
  const QCommandLineOption passwordOption(
      QStringLiteral("password"),
      QStringLiteral("Password of the demo account (default: $%1, else kuvo-demo).")
          .arg(QLatin1String(kPasswordVariable)),
      QStringLiteral("P"));
  parser.addOptions({portOption, certOption, emailOption, passwordOption});
  parser.process(app);

  bool portOk = false;
  const uint port = parser.value(portOption).toUInt(&portOk);
  // 65536 parses as a uint, so the range needs its own check; the cast to quint16 below would turn
  // it into 0, which means any free port.
  if (!portOk || port > 65535) {
    std::fprintf(stderr, "service-sim: --port takes a number from 0 to 65535\n");
    return 2;
  }
  kuvo::sim::ServiceSim::Options options;
  options.email = parser.value(emailOption);
  options.certificateDir = parser.value(certOption);
  // The option wins over the variable, and the variable over the default in Options. A variable
  // that is set but empty still replaces the default and is then refused below.
  if (parser.isSet(passwordOption)) {
    options.password = parser.value(passwordOption);
  } else if (qEnvironmentVariableIsSet(kPasswordVariable)) {
    options.password = qEnvironmentVariable(kPasswordVariable);
  }
  // The start line is read field by field, so neither may be empty or hold white space.
  for (const QString& field : {options.email, options.password}) {
    if (field.isEmpty() || field.contains(QRegularExpression(QStringLiteral("\\s")))) {
      std::fprintf(stderr,
                   "service-sim: the e-mail and password must be non-empty, without spaces\n");
      return 2;
    }
  }

  kuvo::sim::ServiceSim sim(options);
  // This also fails when the constructor could not load the certificate; errorString() then holds
  // that reason.
  if (!sim.listen(static_cast<quint16>(port))) {
    std::fprintf(stderr, "service-sim: %s\n", qPrintable(sim.errorString()));
    return 1;
  }
  // Connections are served from the event loop, so an observer set before exec() misses no
  // request.
  sim.setObserver([](const kuvo::sim::ServiceSim::Served& served) {
    std::fprintf(stderr, "service-sim: %s %s -> %s\n", served.method.constData(),
                 served.path.constData(),
                 served.status == 0 ? "closed" : QByteArray::number(served.status).constData());
  });

  const QString base = sim.url(QString()).toString();
  const QString ca = QFileInfo(sim.caFile()).absoluteFilePath();
  std::printf(
      "%s %s %s KUVO_API_HOST=%s KUVO_SUBSCRIPTION_HOST=%s KUVO_WEBSITE_URL=%s "
      "KUVO_TEST_CA=%s\n",
      qPrintable(base), qPrintable(sim.email()), qPrintable(sim.password()),
      qPrintable(sim.authority()), qPrintable(sim.authority()), qPrintable(base), qPrintable(ca));
  // Stdout to a pipe is buffered, and exec() does not return while serving, so an unflushed line
  // would leave the caller waiting.
  std::fflush(stdout);
  return QCoreApplication::exec();
}
