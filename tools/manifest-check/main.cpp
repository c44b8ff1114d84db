// Reads a release manifest with the client's own reader, for the release scripts and their tests.
//
//   manifest-check check FILE --website URL
//       FILE as the body of a manifest reply: prints "release VERSION" or "disabled" and exits 0,
//       or prints the status text the client would show and exits 1.
//   manifest-check fetch URL --website URL --current VERSION [--ca PEM]
//       one manual release check, as the client makes it, against URL; prints status=,
//       available= and prompt= (a version or "none") and exits 0 once the check has finished.
//
// --website is the base of the download address the manifest must name. Exit status 2: usage.
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "async/launch.h"
#include "async/shared_task.h"
#include "data/client_update.h"

namespace {

constexpr int kUsage = 2;

int usage() {
  std::cerr << "usage: manifest-check check FILE --website URL\n"
               "       manifest-check fetch URL --website URL --current VERSION [--ca PEM]\n";
  return kUsage;
}

// The options after the positional argument, each "--name value".
std::optional<std::map<std::string, std::string>> options(int argc, char** argv, int first) {
  std::map<std::string, std::string> values;
  for (int i = first; i < argc; i += 2) {
    const std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) return std::nullopt;
    values[name.substr(2)] = argv[i + 1];
  }
  return values;
}

// The same words the client would show, so a refusal reads like the client's.
int check(const std::string& file, const std::string& website) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "manifest-check: cannot read " << file << "\n";
    return kUsage;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    kuvo::ManifestBody body(kuvo::ManifestBody::Encoding::identity,
                            kuvo::ClientUpdateController::kMaxManifestBytes);
    body.append(bytes);
    body.finish();
    const auto release = kuvo::parseUpdateManifest(kuvo::decodeManifest(body.bytes()), website);
    if (release) {
      std::cout << "release " << release->version() << "\n";
    } else {
      std::cout << "disabled\n";
    }
    return 0;
  } catch (const kuvo::UpdateProblem& problem) {
    std::cout << problem.message() << "\n";
  } catch (const std::exception&) {
    std::cout << "暂时无法检查更新，请稍后重试。\n";
  }
  return 1;
}

QCoro::Task<void> quitWhenDone(kuvo::SharedTask<> check) {
  co_await check;
  QCoreApplication::quit();
}

int fetch(int argc, char** argv, const std::string& url, std::map<std::string, std::string> opts) {
  QCoreApplication app(argc, argv);
  kuvo::ClientUpdateController::Config config;
  config.websiteUrl = opts["website"];
  config.manifestUrl = QUrl(QString::fromStdString(url));
  config.extraCaCertificates.clear();
  if (const auto ca = opts.find("ca"); ca != opts.end()) {
    config.extraCaCertificates = QSslCertificate::fromPath(QString::fromStdString(ca->second));
    if (config.extraCaCertificates.isEmpty()) {
      std::cerr << "manifest-check: no certificate in " << ca->second << "\n";
      return kUsage;
    }
  }
  // Only the check asked for below runs.
  config.firstCheckDelay = std::chrono::hours(24);

  kuvo::ClientUpdateController controller(config);
  controller.start(opts["current"]);
  if (controller.started()) {
    kuvo::launch(quitWhenDone(controller.checkForUpdates(/*manual=*/true)));
    QCoreApplication::exec();
  }
  const auto versionOf = [](const std::optional<kuvo::ClientUpdate>& update) {
    return update ? update->version() : std::string("none");
  };
  std::cout << "status=" << controller.statusMessage().value_or("") << "\n"
            << "available=" << versionOf(controller.available()) << "\n"
            << "prompt=" << versionOf(controller.pendingPrompt()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  auto opts = options(argc, argv, 3);
  if (!opts || !opts->contains("website")) return usage();
  if (command == "check" && opts->size() == 1) return check(argv[2], opts->at("website"));
  if (command == "fetch" && opts->contains("current")) {
    for (const auto& option : *opts) {
      if (option.first != "website" && option.first != "current" && option.first != "ca") {
        return usage();
      }
    }
    return fetch(argc, argv, argv[2], std::move(*opts));
  }
  return usage();
}
