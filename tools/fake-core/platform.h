#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the fake core needs of the OS; posix.cpp and windows.cpp implement it and CMake picks one.
namespace kuvo::fake_core {

// The arguments after the program name, in UTF-8.
[[nodiscard]] std::vector<std::string> commandLineArguments(int argc, char** argv);

[[nodiscard]] std::optional<std::string> environmentVariable(const char* name);

// Writes to standard error at once: the host reads standard output and error from one pipe.
void writeOutput(std::string_view text);

// The whole file, or nullopt with the reason in the wording the core prints after "open <path>: ".
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path,
                                                       std::string& failure);

// nullopt when the file opens for reading, else the reason as readWholeFile gives it.
[[nodiscard]] std::optional<std::string> openFailure(const std::string& path);

// SIGINT/SIGTERM, or CTRL_C/CTRL_BREAK, become stop requests that the waits below report.
void installStopHandler();

// True as soon as a stop request arrives (it is consumed), false after the time-out.
[[nodiscard]] bool waitForStop(std::chrono::milliseconds timeout);

class Connection {
 public:
  explicit Connection(std::intptr_t socket) : socket_(socket) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Some received bytes; "" when the peer closed or the connection failed; nullopt on a
  // time-out.
  [[nodiscard]] std::optional<std::string> receive(std::chrono::milliseconds timeout);
  // False when the connection failed, or when a send made no progress for a second (a peer
  // that stops reading must not hold a connection thread for ever).
  [[nodiscard]] bool sendAll(std::string_view bytes);
  // Half-closes, so that the client closes first and its side keeps the TIME_WAIT.
  void shutdownSending();

 private:
  std::intptr_t socket_;
};

enum class ListenStatus { kListening, kAddressInUse, kInvalidAddress, kFailed };

class Listener {
 public:
  enum class Event { kConnection, kStop, kTimeout };

  // A TCP listener on an IPv4 literal; errorText names the failure in the core's wording.
  [[nodiscard]] static std::optional<Listener> open(const std::string& ipv4, std::uint16_t port,
                                                    ListenStatus& status, std::string& errorText);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  [[nodiscard]] Event waitForConnectionOrStop(std::chrono::milliseconds timeout);
  [[nodiscard]] std::optional<Connection> accept();

 private:
  Listener(std::intptr_t socket, std::intptr_t event) : socket_(socket), event_(event) {}

  std::intptr_t socket_;
  std::intptr_t event_;  // Windows: the accept event; unused on POSIX
};

}  // namespace kuvo::fake_core
