#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kuvo::fake_core {

// The location of a value in the configuration, written as the core writes it in decode errors:
// names joined by ".", array positions as "[i]", awkward names as ["a.b"]
// (dns.servers[1].tls.bogus, route.rules[0].["a.b"]).
class JsonPath {
 public:
  void pushMember(std::string_view name);
  void pushIndex(std::size_t index);
  void pop() { segments_.pop_back(); }

  [[nodiscard]] std::string text() const;
  // "<path>: <message>", or the message alone at the top.
  [[nodiscard]] std::string describe(std::string_view message) const;

 private:
  struct Segment {
    std::string text;
    bool index;
  };
  std::vector<Segment> segments_;
};

// Pops the segment it pushed when it leaves scope, on every way out of a check.
class PathScope {
 public:
  PathScope(JsonPath& path, std::string_view member) : path_(path) { path_.pushMember(member); }
  PathScope(JsonPath& path, std::size_t index) : path_(path) { path_.pushIndex(index); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
  ~PathScope() { path_.pop(); }

 private:
  JsonPath& path_;
};

}  // namespace kuvo::fake_core
