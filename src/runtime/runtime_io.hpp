#pragma once
// The runtime as coroutine code sees it: its io_context, and
// `co_await run_blocking(rt, fn)` to hand blocking work to the pool.
#include <exception>
#include <memory>
#include <stdexcept>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace vantrel::runtime {

// The io_context run by the runtime's io threads.
boost::asio::io_context& runtime_io(Runtime& rt);

// Runs fn on the pool and resumes the coroutine on its own executor with
// fn's result (or its exception). Once the runtime is shutting down, fn does
// not run and the coroutine resumes with ShuttingDown.
//
// GCC 12 copies the temporaries of a co_await expression bytewise, so a
// temporary that owns, say, a short std::string is later destroyed from the
// wrong address. Name a job that owns such members before the co_await
// (`auto job = [...] {...}; co_await run_blocking(rt, std::move(job));`); the
// initiations below, for the same reason, capture fn by reference and move it
// to the heap themselves.
template <class F>
auto run_blocking(Runtime& rt, F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    namespace asio = boost::asio;
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
            [&rt, &fn](auto handler) {
                // The pool takes copyable work; the handler and fn may be move-only.
                auto ex = asio::get_associated_executor(handler);
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto f = std::make_shared<F>(std::move(fn));
                bool queued = rt.spawn_blocking([f, h, ex]() mutable {
                    std::exception_ptr err;
                    try {
                        (*f)();
                    } catch (...) {
                        err = std::current_exception();
                    }
                    asio::post(ex, [h, err]() mutable { std::move(*h)(err); });
                });
                // Resumed through the executor, never from inside this
                // initiation, which runs on the suspending coroutine's stack.
                if (!queued)
                    asio::post(ex, [h]() mutable { std::move(*h)(std::make_exception_ptr(ShuttingDown())); });
            },
            asio::use_awaitable);
    } else {
        auto value = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                   void(std::exception_ptr, std::optional<R>)>(
            [&rt, &fn](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto f = std::make_shared<F>(std::move(fn));
                bool queued = rt.spawn_blocking([f, h, ex]() mutable {
                    std::exception_ptr err;
                    auto out = std::make_shared<std::optional<R>>();
                    try {
                        out->emplace((*f)());
                    } catch (...) {
                        err = std::current_exception();
                    }
                    asio::post(ex, [h, err, out]() mutable { std::move(*h)(err, std::move(*out)); });
                });
                if (!queued)
                    asio::post(ex, [h]() mutable {
                        std::move(*h)(std::make_exception_ptr(ShuttingDown()), std::optional<R>());
                    });
            },
            asio::use_awaitable);
        co_return std::move(*value);
    }
}

}  // namespace vantrel::runtime
