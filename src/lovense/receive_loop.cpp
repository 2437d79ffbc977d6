/*
 * Runs the reading side of a Lovense connection. run_reader races handle_messages against the stop
 * token. handle_messages reads WebSocket frames, answers transport pings, stops on close, end of
 * stream or a read failure, and passes text frames to MessageHandler. MessageHandler decodes each
 * text as a Socket.IO packet: it answers Open with "40" and starts run_ping_task, answers Ping
 * with "3", and requests a QR code after Connect. On events it publishes the QR code or replaces
 * the shared toy list and status. Every write takes the shared writer slot's lock, and every
 * change goes out through notify_status or publish.
 */
#include "lovense/receive_loop.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <expected>
#include <string_view>
#include <utility>

#include "lovense/socketio.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/interval_timer.hpp"
#include "platform/runtime/race.hpp"
#include "platform/util/base64.hpp"
#include "platform/util/uuid.hpp"

namespace pulsaran::lovense {
namespace {

constexpr std::string_view kTarget = "pulsaran_lib::lovense::client";

// A period this long never ticks twice in practice; the cap keeps the timer's arithmetic in range
// whatever the service announces.
constexpr std::uint64_t kLongestPingPeriodMs = 365ull * 24 * 60 * 60 * 1000;

// The service names the QR image's address, so its size is the image host's word: a QR code is
// some KiB, and a larger body falls back to the address like any other failed fetch.
constexpr std::size_t kMaxQrImageBody = std::size_t{4} << 20;

// The result of the send is discarded, so publishing never fails for the caller.
void publish(const EventSender& event_tx, LovenseEvent event) {
  // Nobody listening is fine: the event is simply not needed.
  (void)event_tx.send(std::move(event));
}

// The service sends some payloads as JSON text inside a string, others as the value itself.
template <class T>
std::expected<T, json::JsonError> read_payload(const json::JsonValue& data) {
  // A string is parsed again as JSON text, so "{\"code\":0}" as a string and {"code":0} as an
  // object read the same.
  if (const std::string* text = data.if_string()) return json::from_text<T>(*text);
  return json::from_value<T>(data);
}

Task<bool> cancelled() {
  // This reads the coroutine's asio cancellation state, which is set once race drops
  // handle_messages because the token won.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

class MessageHandler {
 public:
  // Both members are references into handle_messages's frame; the handler lives as a local there
  // and must not outlive that call.
  MessageHandler(ReaderHandles& handles, const StopToken& cancel_token)
      : handles_(handles), cancel_token_(cancel_token) {}

  // False once the service has said goodbye.
  Task<bool> on_text(const std::string& text) {
    log::debug(kTarget, "WebSocket message received", {{"raw", text}});
    SocketPacket packet = decode_packet(text);
    if (auto* open = std::get_if<SocketPacket::Open>(&packet.value)) {
      // The service's first packet gets "40" as its answer; the ping period comes from the
      // pingInterval that this packet announced.
      co_await send_text(*handles_.ws_writer, "40");
      start_ping_task(open->packet.pingInterval);
    } else if (std::holds_alternative<SocketPacket::Ping>(packet.value)) {
      co_await send_text(*handles_.ws_writer, "3");
    } else if (std::holds_alternative<SocketPacket::Connect>(packet.value)) {
      // The status turns to WaitingForQrScan before the QR request goes out, so subscribers see it
      // before any QrCode event.
      co_await notify_status(*handles_.status, handles_.event_tx, ConnectionStatus::WaitingForQrScan);
      co_await request_qr_code();
    } else if (std::holds_alternative<SocketPacket::Disconnect>(packet.value)) {
      co_await notify_status(*handles_.status, handles_.event_tx, ConnectionStatus::Disconnected);
      // Returning false ends handle_messages right after Disconnected has been published.
      co_return false;
    } else if (auto* event = std::get_if<SocketPacket::Event>(&packet.value)) {
      co_await on_event(*event);
    } else if (auto* error = std::get_if<SocketPacket::Error>(&packet.value)) {
      // The service's error only reaches subscribers; reading goes on.
      publish(handles_.event_tx, {LovenseEvent::Error{std::move(error->text)}});
    }
    co_return true;
  }

 private:
  void start_ping_task(std::uint64_t period_ms) {
    if (period_ms == 0) {
      // A zero period cannot be kept; the service's own pings still get their answers.
      log::debug(kTarget, "Ping task not started: pingInterval is 0");
      return;
    }
    // Each Open packet spawns one more ping task; each one ends on cancellation, on an empty
    // writer slot, or on a failed send.
    spawn_task(run_ping_task(handles_.ws_writer, period_ms, cancel_token_));
  }

  Task<void> request_qr_code() {
    json::JsonObject request;
    // Each request carries a fresh random ackId.
    request.insert_or_assign("ackId", util::uuid_v4());
    std::string frame = encode_event("basicapi_get_qrcode_ts", json::JsonValue(std::move(request)));
    log::debug(kTarget, "Requesting QR code");
    co_await send_text(*handles_.ws_writer, std::move(frame));
  }

  Task<void> on_event(SocketPacket::Event& event) {
    log::debug(kTarget, "Event received", {{"event", event.name}});
    if (event.name == "basicapi_get_qrcode_tc") {
      on_qr_reply(event.data);
    } else if (event.name == "basicapi_update_device_info_tc") {
      co_await on_device_info(event.data);
    } else if (event.name == "basicapi_update_app_status_tc" || event.name == "basicapi_update_app_online_tc") {
      log::debug(kTarget, "App status update received");
    } else {
      log::debug(kTarget, "Unknown event", {{"event", event.name}});
    }
  }

  void on_qr_reply(const json::JsonValue& data) {
    auto qr = read_payload<QrCodeData>(data);
    if (!qr) {
      log::warn(kTarget, "Failed to parse QR data", {{"error", qr.error().to_string()}});
      return;
    }
    log::debug(kTarget, "QR data received", {{"code", qr->code}});
    // A reply without data publishes nothing, so the status stays WaitingForQrScan.
    if (!qr->data) {
      log::warn(kTarget, "QR data payload is empty");
      return;
    }
    // The image address takes precedence over the raw qrcode text, which is published only when no
    // address came.
    if (qr->data->qrcodeUrl) {
      // The loop goes on at once; the fetch publishes the QR code when it is done.
      spawn_task(fetch_qr_image(std::move(*qr->data->qrcodeUrl), handles_.event_tx));
      return;
    }
    log::debug(kTarget, "No QR URL, using raw data");
    publish(handles_.event_tx, {LovenseEvent::QrCode{std::move(qr->data->qrcode)}});
  }

  Task<void> on_device_info(const json::JsonValue& data) {
    auto info = read_payload<DeviceInfo>(data);
    if (!info) {
      log::warn(kTarget, "Failed to parse device info", {{"error", info.error().to_string()}});
      co_return;
    }
    auto& toys = info->toyList;
    log::info(kTarget, "Device info updated", {{"online", info->online}, {"toy_count", toys.size()}});
    // Only connected == true counts, so a toy without the key counts as offline. The status is
    // raised to Connected here and never lowered: with no connected toy it stays as it was.
    const bool any_connected = std::ranges::any_of(toys, [](const Toy& toy) { return toy.connected == true; });
    if (any_connected) co_await notify_status(*handles_.status, handles_.event_tx, ConnectionStatus::Connected);
    for (const Toy& toy : toys) {
      log::debug(kTarget, "Toy discovered",
                 {{"name", toy.name},
                  {"id", toy.id},
                  {"online", toy.connected == true},
                  toy.battery ? log::Field("battery", *toy.battery) : log::Field("battery", std::monostate{})});
    }
    {
      // The list is replaced whole, also by an empty one, and stored as a copy before toys is
      // moved into the event.
      auto guard = co_await handles_.toys->write();
      *guard = toys;
    }
    publish(handles_.event_tx, {LovenseEvent::DevicesUpdated{std::move(toys)}});
  }

  ReaderHandles& handles_;
  const StopToken& cancel_token_;
};

// A fresh client per fetch, with its body capped at 4 MiB; a larger body fails and leads to the
// address fallback.
Task<std::expected<std::string, http::HttpError>> fetch_bytes(std::string url) {
  // No time limit, as for the rest of the connection.
  auto client = http::HttpClient::create({.max_body_size = kMaxQrImageBody});
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto response = co_await client->get(std::move(url));
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Status and content type are not looked at: whatever arrives is the image.
  auto body = co_await response->bytes();
  co_return body;
}

}  // namespace

Task<void> notify_status(StatusCell& status, const EventSender& event_tx, ConnectionStatus value) {
  {
    // The lock is released before publishing, and there is no comparison with the old value, so
    // every call sends a StatusChanged.
    auto guard = co_await status.write();
    *guard = value;
  }
  publish(event_tx, {LovenseEvent::StatusChanged{value}});
}

Task<void> send_text(WriterSlot& ws_writer, std::string text) {
  auto guard = co_await ws_writer.lock();
  // With no writer in the slot the text is dropped without a word.
  if (!*guard) co_return;
  auto sent = co_await (*guard)->send_text(std::move(text));
  (void)sent;  // a connection that can no longer send shows up on the reading side
}

Task<void> run_reader(ws::WebSocketReader reader, ReaderHandles handles, StopToken cancel_token) {
  // A copy of the token is kept before cancel_token moves into handle_messages, so race can still
  // wait on it.
  const StopToken token = cancel_token;
  auto won = co_await race(token.cancelled(), handle_messages(std::move(reader), std::move(handles), std::move(cancel_token)));
  // Index 0 is the token's side of the race.
  if (won.index() == 0) log::debug(kTarget, "Message handler cancelled");
  else log::debug(kTarget, "Message handler finished");
}

Task<void> handle_messages(ws::WebSocketReader reader, ReaderHandles handles, StopToken cancel_token) {
  MessageHandler handler(handles, cancel_token);
  for (;;) {
    auto message = co_await reader.next();
    // Cancelled while the read was under way: the loop is being dropped, and nothing of this
    // message may act.
    if (const bool stop = co_await cancelled(); stop) co_return;
    // A failed read marks the connection Disconnected, whereas a plain end of stream returns
    // without touching the status.
    if (!message) {
      co_await notify_status(*handles.status, handles.event_tx, ConnectionStatus::Disconnected);
      co_return;
    }
    switch (message->kind) {
      case ws::WebSocketMessage::Kind::EndOfStream:
        co_return;
      case ws::WebSocketMessage::Kind::Close:
        co_await notify_status(*handles.status, handles.event_tx, ConnectionStatus::Disconnected);
        co_return;
      case ws::WebSocketMessage::Kind::Ping: {
        // A transport ping is answered with its own payload, and only while a writer is in the
        // slot.
        auto guard = co_await handles.ws_writer->lock();
        if (*guard) {
          auto sent = co_await (*guard)->send_pong(std::move(message->data));
          (void)sent;
        }
        break;
      }
      case ws::WebSocketMessage::Kind::Pong:
      case ws::WebSocketMessage::Kind::Binary:
        break;
      case ws::WebSocketMessage::Kind::Text:
        if (const bool go_on = co_await handler.on_text(message->data); !go_on) co_return;
        break;
    }
  }
}

Task<void> run_ping_task(std::shared_ptr<WriterSlot> ws_writer, std::uint64_t period_ms, StopToken cancel_token) {
  // A period of, say, 25000 ms passes through unchanged; only periods above a year are cut down.
  IntervalTimer timer(std::chrono::milliseconds(std::min(period_ms, kLongestPingPeriodMs)));
  for (;;) {
    auto won = co_await race(cancel_token.cancelled(), timer.tick());
    if (won.index() == 0) {
      log::debug(kTarget, "Ping task cancelled");
      co_return;
    }
    auto guard = co_await ws_writer->lock();
    // The task ends quietly once the slot is emptied or a send fails, with nothing published.
    if (!*guard) co_return;
    auto sent = co_await (*guard)->send_text("3");
    if (!sent) co_return;
  }
}

Task<void> fetch_qr_image(std::string url, EventSender event_tx) {
  // A copy of url goes to the fetch, so the original remains for the fallback event.
  auto image = co_await fetch_bytes(url);
  if (!image) {
    log::warn(kTarget, "Failed to fetch QR image, using URL fallback", {{"error", image.error().text()}});
    publish(event_tx, {LovenseEvent::QrCode{std::move(url)}});
    co_return;
  }
  // The prefix always says JPEG, whatever the fetched bytes are.
  publish(event_tx, {LovenseEvent::QrCode{"data:image/jpeg;base64," + util::base64_encode(*image)}});
  log::debug(kTarget, "QR code image fetched");
}

}  // namespace pulsaran::lovense
