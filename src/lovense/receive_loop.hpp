#pragma once
// The reading side of one Lovense connection: the reader task and its receive loop, the ping
// task, the QR image fetch, and the two helpers they share. The tasks work on the client's
// shared handles, never on the client itself, so a client may go away while they finish.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lovense/event.hpp"
#include "lovense/models.hpp"
#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/runtime/async_rw_lock.hpp"
#include "platform/runtime/broadcast_channel.hpp"
#include "platform/runtime/stop_token.hpp"
#include "platform/ws/websocket_connection.hpp"

namespace pulsaran::lovense {

using StatusCell = AsyncRwLock<ConnectionStatus>;
using ToyList = AsyncRwLock<std::vector<Toy>>;
using EventSender = BroadcastSender<LovenseEvent>;
// The writing half of the connection, empty before connect and after disconnect. Every frame
// leaves under this one lock, so frames never interleave.
using WriterSlot = AsyncMutex<std::optional<ws::WebSocketWriter>>;

// What the reader task shares with its client.
struct ReaderHandles {
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<ToyList> toys;
  EventSender event_tx;
  std::shared_ptr<WriterSlot> ws_writer;
};

// Body of the detached reader task: runs the receive loop until the connection ends or the
// token is cancelled, whichever comes first.
Task<void> run_reader(ws::WebSocketReader reader, ReaderHandles handles, StopToken cancel_token);

// Handles one message at a time, in arrival order, until the connection ends.
Task<void> handle_messages(ws::WebSocketReader reader, ReaderHandles handles, StopToken cancel_token);

// Stores `value` and then, with the lock released, publishes it (also when it did not change).
Task<void> notify_status(StatusCell& status, const EventSender& event_tx, ConnectionStatus value);

// Sends one text frame if a writer is held; a failed send changes nothing.
Task<void> send_text(WriterSlot& ws_writer, std::string text);

// Sends the Engine.IO pong "3" at once and then every `period_ms`, until the token is cancelled,
// the writer is gone or a send fails.
Task<void> run_ping_task(std::shared_ptr<WriterSlot> ws_writer, std::uint64_t period_ms, StopToken cancel_token);

// Publishes the QR image at `url` as a "data:image/jpeg;base64," URL, or the address itself
// when it cannot be fetched.
Task<void> fetch_qr_image(std::string url, EventSender event_tx);

}  // namespace pulsaran::lovense
