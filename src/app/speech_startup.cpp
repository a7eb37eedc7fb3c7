#include "app/speech_startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/runtime_io.hpp"
#include "speech/speech_status.hpp"

namespace vantrel::app {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> startup_check(runtime::Runtime& rt, platform::EventSink app, std::string locale) {
    // The locale lives in this frame across both waits; the tasks only borrow
    // it (a lambda holding a string as a coroutine argument trips GCC 12).
    const std::string* loc = &locale;
    const speech::SpeechStatus first =
        co_await runtime::run_blocking(rt, [loc] { return speech::speech_status_for_locale(*loc); });
    if (first.auth_status != "not_determined") co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(kSpeechPromptDelay);
    co_await timer.async_wait(asio::use_awaitable);
    const speech::SpeechStatus answer =
        co_await runtime::run_blocking(rt, [loc] { return speech::request_speech_permission(*loc); });
    (void)speech::emit_speech_status(app, answer);
}

}  // namespace

void speech_status_startup_check(runtime::Runtime& runtime, platform::EventSink app, std::string asr_locale) {
    asio::co_spawn(runtime::runtime_io(runtime), startup_check(runtime, std::move(app), std::move(asr_locale)),
                   [](std::exception_ptr) {});  // a shutdown mid-way drops the check
}

}  // namespace vantrel::app
