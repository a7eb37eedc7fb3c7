#pragma once
// Runs a coroutine on the runtime's io_context, as the program runs it, and
// waits for its result. A coroutine that has not finished within `limit`
// fails the test and ends it, instead of holding it until CTest's timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime_io.hpp"

namespace vantrel::testing {

template <class Awaitable>
auto run_on_io(runtime::Runtime& rt, Awaitable awaitable, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = boost::asio::co_spawn(runtime::runtime_io(rt), std::move(awaitable), boost::asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the coroutine did not finish within " << limit.count() << " s";
        throw std::runtime_error("coroutine still running");
    }
    return done.get();
}

}  // namespace vantrel::testing
