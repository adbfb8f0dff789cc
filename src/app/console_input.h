// The lines typed into the agent's console (--pair: Enter asks for a new code), read without a
// thread that cannot be stopped: the reading ends when the awaiting coroutine is cancelled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>

namespace vantaglide::app {

// A readable file descriptor, or a Windows HANDLE to a pipe or console.
using InputHandle = std::intptr_t;

// Calls `on_line` on the awaiting coroutine's executor for every line read from `input` until
// the input ends or the await is cancelled; either way it returns quietly. `input` stays open
// and belongs to the caller.
boost::asio::awaitable<void> answer_lines(InputHandle input, std::function<void()> on_line);

// answer_lines on standard input; returns at once where there is none.
boost::asio::awaitable<void> answer_console_lines(std::function<void()> on_line);

}  // namespace vantaglide::app
