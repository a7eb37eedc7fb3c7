/*
 * Turns a callback-style permission request into a blocking call with a time limit. The waiting
 * caller and the callback share one box by reference count, so either may finish first.
 */
#include "speech_common/authorization.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vantrel::speech_common {
namespace {

struct AuthBox {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<int> status;
};

void deliver(void* ctx, int status) {
    // The callback holds its own reference, so a late answer finds the box.
    std::unique_ptr<std::shared_ptr<AuthBox>> ref(static_cast<std::shared_ptr<AuthBox>*>(ctx));
    AuthBox& box = **ref;
    {
        std::lock_guard lock(box.mutex);
        box.status = status;
    }
    box.answered.notify_all();
}

}  // namespace

std::optional<int> request_authorization_and_wait(const platform::SpeechRecognizerBackend& backend,
                                                  std::chrono::milliseconds wait) {
    auto box = std::make_shared<AuthBox>();
    // This heap-allocated reference belongs to the callback, which frees it on return.
    backend.request_authorization(deliver, new std::shared_ptr<AuthBox>(box));
    std::unique_lock lock(box->mutex);
    // The predicate is tested before sleeping, so an answer given during the request itself is not
    // missed.
    box->answered.wait_for(lock, wait, [&] { return box->status.has_value(); });
    return box->status;
}

}  // namespace vantrel::speech_common
