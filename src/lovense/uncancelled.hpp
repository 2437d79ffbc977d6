#pragma once
// uncancelled(task): awaits `task` in its own coroutine thread, out of reach of the caller's
// cancellation. The caller, if cancelled meanwhile, stops at its next wait after the task.
//
// Why: the WebSocket halves hand each call to the connection's strand with co_spawn, and Boost
// 1.81's co_spawn forwards a cancellation from another executor by posting a raw pointer to its
// signal; when the call completes first, the posted emit touches freed memory (a crash under
// load at disconnect). Calls that a race may cancel go through here until that path is safe.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

#include "platform/runtime/async_runtime.hpp"

namespace pulsaran::lovense {

template <class T>
Task<T> uncancelled(Task<T> task) {
  auto executor = co_await boost::asio::this_coro::executor;
  // An unconnected slot: co_spawn installs no cancellation forwarding at all.
  auto token = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    co_await boost::asio::co_spawn(executor, std::move(task), token);
  } else {
    T result = co_await boost::asio::co_spawn(executor, std::move(task), token);
    co_return result;
  }
}

}  // namespace pulsaran::lovense
