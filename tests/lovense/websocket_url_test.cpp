// The WebSocket address built from the backend's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lovense/client.hpp"

namespace pulsaran::lovense {
namespace {

TEST(WebsocketUrl, RewritesSchemesAndPutsThePathBeforeTheEngineQuery) {
  struct Case {
    std::string url, path, want;
  };
  // After the path come a slash and the fixed EIO=4&transport=websocket query. Anything after the
  // first '?' is then appended with '&', later '?' and '#' included. An empty query adds nothing.
  const std::vector<Case> cases = {
      {"https://h.example/p?q=1&r=2", "/socket.io", "wss://h.example/p/socket.io/?EIO=4&transport=websocket&q=1&r=2"},
      {"https://h.example/p", "/socket.io", "wss://h.example/p/socket.io/?EIO=4&transport=websocket"},
      {"https://h.example/p?", "/socket.io", "wss://h.example/p/socket.io/?EIO=4&transport=websocket"},
      {"http://127.0.0.1:8080", "/socket.io", "ws://127.0.0.1:8080/socket.io/?EIO=4&transport=websocket"},
      {"http://h/?a=http://x&b=https://y", "/s", "ws://h//s/?EIO=4&transport=websocket&a=ws://x&b=wss://y"},
      {"https://h?a=1?b=2#frag", "/s", "wss://h/s/?EIO=4&transport=websocket&a=1?b=2#frag"},
      {"HTTPS://h", "/s", "HTTPS://h/s/?EIO=4&transport=websocket"},
      {"https://h/", "socket.io", "wss://h/socket.io/?EIO=4&transport=websocket"},
      {"wss://h", "", "wss://h/?EIO=4&transport=websocket"},
  };
  for (const auto& c : cases) EXPECT_EQ(websocket_url(c.url, c.path), c.want) << c.url << " + " << c.path;
}

}  // namespace
}  // namespace pulsaran::lovense
