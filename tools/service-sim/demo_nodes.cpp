/*
 * Builds the outbound list that the simulated service hands out as its sing-box subscription. Six
 * proxy entries come first, and a selector is then derived from their tags, so a node added among
 * them is offered without further edits. The finished array holds nine entries: the selector, the
 * six nodes, then direct and block.
 */
#include "demo_nodes.h"

namespace kuvo::sim {

nlohmann::ordered_json demoOutbounds() {
  using Json = nlohmann::ordered_json;
  Json outbounds = Json::array();
  outbounds.push_back({
      {"type", "vless"},
      {"tag", "东京 01 · VLESS Reality"},
      {"server", "203.0.113.10"},
      {"server_port", 443},
      {"uuid", "6b1f3a52-0c4e-4d7a-9f26-3e8d5b7c1a90"},
      {"flow", "xtls-rprx-vision"},
      {"packet_encoding", "xudp"},
      {"tls",
       {{"enabled", true},
        {"server_name", "www.example.com"},
        {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
        {"reality",
         {{"enabled", true},
          {"public_key", "Zk3q8Vb5Yd0LwR2tNcX7hJm4sPa9eUg1oIyTfK6rBnE"},
          {"short_id", "6ba85179e30d4fc2"}}}}},
  });
  // In these initialiser lists, a list made up of pairs that start with a string becomes an
  // object, while a single string in braces, as for alpn, becomes an array of one.
  outbounds.push_back({
      {"type", "trojan"},
      {"tag", "香港 02 · Trojan WS"},
      {"server", "hk2.example.net"},
      {"server_port", 443},
      {"password", "demo-trojan-8c1d7e42"},
      {"tls", {{"enabled", true}, {"server_name", "hk2.example.net"}, {"alpn", {"http/1.1"}}}},
      {"transport",
       {{"type", "ws"},
        {"path", "/ray-ws"},
        {"headers", {{"Host", "hk2.example.net"}}},
        {"max_early_data", 2048},
        {"early_data_header_name", "Sec-WebSocket-Protocol"}}},
  });
  outbounds.push_back({
      {"type", "hysteria2"},
      {"tag", "新加坡 03 · Hysteria2"},
      {"server", "sg3.example.net"},
      {"server_port", 8443},
      {"up_mbps", 50},
      {"down_mbps", 200},
      {"obfs", {{"type", "salamander"}, {"password", "demo-obfs-51f0a9"}}},
      {"password", "demo-hy2-0b7e93c4"},
      {"tls", {{"enabled", true}, {"server_name", "sg3.example.net"}, {"alpn", {"h3"}}}},
  });
  // The multiplex object is present but disabled, so a reader has to look at its enabled value,
  // not just at the key.
  outbounds.push_back({
      {"type", "shadowsocks"},
      {"tag", "洛杉矶 04 · Shadowsocks 2022"},
      {"server", "203.0.113.24"},
      {"server_port", 28388},
      {"method", "2022-blake3-aes-128-gcm"},
      {"password", "ZGBfdt4nHDpaOZAzUSC6Nr=="},
      {"multiplex", {{"enabled", false}}},
  });
  outbounds.push_back({
      {"type", "vmess"},
      {"tag", "法兰克福 05 · VMess gRPC"},
      {"server", "fra5.example.net"},
      {"server_port", 443},
      {"uuid", "0d6c2e8b-7a41-4f3e-b5d9-82c1f4a6e037"},
      {"security", "auto"},
      {"alter_id", 0},
      {"tls", {{"enabled", true}, {"server_name", "fra5.example.net"}}},
      {"transport", {{"type", "grpc"}, {"service_name", "vmess-grpc"}}},
  });
  outbounds.push_back({
      {"type", "tuic"},
      {"tag", "首尔 06 · TUIC"},
      {"server", "203.0.113.36"},
      {"server_port", 10443},
      {"uuid", "a3e9d2c1-5b6f-4e80-9c7a-1f2d3e4b5a69"},
      {"password", "demo-tuic-7d2f0c18"},
      {"congestion_control", "bbr"},
      {"udp_relay_mode", "native"},
      {"tls", {{"enabled", true}, {"server_name", "kr6.example.net"}, {"alpn", {"h3"}}}},
  });
  // Collect the tags before the selector, direct and block are added, or the selector would list
  // them as nodes too.
  Json selector = {{"type", "selector"}, {"tag", "节点选择"}, {"outbounds", Json::array()}};
  for (const Json& outbound : outbounds) {
    selector["outbounds"].push_back(outbound["tag"]);
  }
  // Taken before the insertion below, while the front is still the first node; afterwards it would
  // be the selector itself.
  selector["default"] = outbounds.front()["tag"];
  outbounds.insert(outbounds.begin(), selector);
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  outbounds.push_back({{"type", "block"}, {"tag", "block"}});
  return outbounds;
}

}  // namespace kuvo::sim
