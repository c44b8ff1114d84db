// What a desktop does for the client under an X server that has nothing else on it:
//   kuvo_x11_desktop tray          owns the system tray selection, so that the client's tray
//                                  icon has somewhere to go; prints "ready", then runs until it
//                                  is killed (or for a few minutes, so that a test that died
//                                  cannot leave it behind)
//   kuvo_x11_desktop close WINDOW  sends the close request a window manager sends when the user
//                                  closes the window (WM_PROTOCOLS / WM_DELETE_WINDOW)
// Icons are not embedded: the client only needs to find a tray to hand its icon to.
#include <poll.h>
#include <xcb/xcb.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr auto kLifetime = std::chrono::minutes(3);
constexpr int kExitUsage = 2;

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_screen_t* screenNumber(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (; it.rem > 0; --number, xcb_screen_next(&it)) {
    if (number == 0) return it.data;
  }
  return nullptr;
}

xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  return message;
}

int serveTray(xcb_connection_t* connection, int screen, xcb_screen_t* root) {
  const xcb_window_t owner = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
  xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> held(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                    nullptr),
      &std::free);
  if (!held || held->owner != owner) {
    say("tray taken");
    return 1;
  }
  // The announcement a tray makes when it starts, for clients already running.
  xcb_client_message_event_t manager = clientMessage(root->root, atom(connection, "MANAGER"));
  manager.data.data32[0] = XCB_CURRENT_TIME;
  manager.data.data32[1] = selection;
  manager.data.data32[2] = owner;
  xcb_send_event(connection, 0, root->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&manager));
  xcb_flush(connection);
  say("ready");

  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < end) {
    pollfd wanted{.fd = xcb_get_file_descriptor(connection), .events = POLLIN, .revents = 0};
    (void)poll(&wanted, 1, 1'000);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
      std::free(event);
    if (xcb_connection_has_error(connection)) return 1;
  }
  return 0;
}

int requestClose(xcb_connection_t* connection, std::string_view windowText) {
  std::uint32_t window = 0;
  const auto parsed =
      std::from_chars(windowText.data(), windowText.data() + windowText.size(), window);
  if (parsed.ec != std::errc() || parsed.ptr != windowText.data() + windowText.size()) {
    say("not a window id");
    return kExitUsage;
  }
  xcb_client_message_event_t close = clientMessage(window, atom(connection, "WM_PROTOCOLS"));
  close.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
  close.data.data32[1] = XCB_CURRENT_TIME;
  const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
      xcb_request_check(connection,
                        xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&close))),
      &std::free);
  if (error) {
    std::printf("close refused: X error %u\n", static_cast<unsigned>(error->error_code));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  if (!((mode == "tray" && argc == 2) || (mode == "close" && argc == 3))) {
    say("usage: kuvo_x11_desktop tray | close WINDOW");
    return kExitUsage;
  }
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  xcb_screen_t* root =
      xcb_connection_has_error(connection) == 0 ? screenNumber(connection, screen) : nullptr;
  if (root == nullptr) {
    say("no X server");
    xcb_disconnect(connection);
    return 1;
  }
  const int code =
      mode == "tray" ? serveTray(connection, screen, root) : requestClose(connection, argv[2]);
  xcb_disconnect(connection);
  return code;
}
