/*
 * Answers a speech recogniser's function table from a configuration the test supplies. The table
 * holds plain function pointers, so the configuration, log, pending requests and clock are globals
 * under one mutex. A task copies its route's outcome at the start, so a later configuration change
 * does not reach it. Permission callbacks run after the mutex is released, which lets them call
 * back into the table.
 */
#include "platform/fake_speech_recognizer.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

namespace vantrel::platform {
namespace {

struct FakeTask final : SpeechTask {
    FakeSpeechOutcome outcome;
    bool fed = false;
};

struct Pending {
    void (*done)(void*, int);
    void* ctx;
};

std::mutex g_mutex;
FakeSpeechRecognizerConfig g_config;
FakeSpeechRecognizerLog g_log;
std::vector<Pending> g_pending;
std::int64_t g_now = 0;

FakeSpeechRecognizerConfig config() {
    std::lock_guard lock(g_mutex);
    return g_config;
}

bool has_locale(const char* locale) {
    if (!locale) return false;
    auto c = config();
    return std::find(c.locales.begin(), c.locales.end(), locale) != c.locales.end();
}

int fake_status() { return config().status; }

// With no configured answer the request is parked in g_pending, and `ctx` must stay valid until
// fake_speech_answer_pending() calls it back.
void fake_request(void (*done)(void*, int), void* ctx) {
    std::optional<int> answer;
    bool other_thread;
    {
        std::lock_guard lock(g_mutex);
        ++g_log.requests;
        answer = g_config.request_answer;
        other_thread = g_config.answer_from_other_thread;
        if (!answer) {
            g_pending.push_back({done, ctx});
            return;
        }
        // Set before the callback runs, so a callback that asks for the status already sees the
        // answer.
        g_config.status = *answer;
    }
    // Joining keeps the request synchronous: `done` runs on another thread but has returned before
    // this function does.
    if (other_thread) std::thread([=] { done(ctx, *answer); }).join();
    else done(ctx, *answer);
}

bool fake_launched() { return config().launched_app_bundle; }
bool fake_exists(const char* locale) { return has_locale(locale); }
bool fake_available(const char* locale) { return has_locale(locale) && config().available; }
bool fake_on_device(const char* locale) { return has_locale(locale) && config().on_device; }

SpeechTask* fake_start(const char* locale, SpeechTaskRoute route, std::string* error) {
    error->clear();
    std::lock_guard lock(g_mutex);
    // The `either` route follows the on_device switch, while an explicit on_device route gets the
    // device outcome even with the switch off.
    const bool device = route == SpeechTaskRoute::on_device || (route == SpeechTaskRoute::either && g_config.on_device);
    const FakeSpeechOutcome& o = device ? g_config.device : g_config.server;
    // Null with an empty error means no recogniser; null with a text means the start failed. Both
    // return before the log entry, so the log lists only tasks that started.
    if (o.no_recognizer) return nullptr;
    if (!o.start_error.empty()) {
        *error = o.start_error;
        return nullptr;
    }
    g_log.tasks.push_back(route);
    auto* t = new FakeTask;
    t->outcome = o;
    return t;
}

bool fake_feed(SpeechTask* task, const std::int16_t*, std::size_t count, std::string* error) {
    auto* t = static_cast<FakeTask*>(task);
    std::lock_guard lock(g_mutex);
    // Time and the sample count advance even when the feed then fails. At 10 ms per feed, three
    // feeds move the clock by 30 ms whatever their sample counts.
    g_now += t->outcome.ms_per_feed;
    g_log.samples_fed += count;
    t->fed = true;
    if (!t->outcome.feed_error.empty()) {
        *error = t->outcome.feed_error;
        return false;
    }
    return true;
}

std::string fake_hypothesis(SpeechTask* task) {
    auto* t = static_cast<FakeTask*>(task);
    // Before the first feed the hypothesis is empty, even when a partial text is configured.
    return t->fed ? t->outcome.partial : std::string();
}

bool fake_finish(SpeechTask* task, std::string* text, std::string* error) {
    auto* t = static_cast<FakeTask*>(task);
    if (!t->outcome.final_error.empty()) {
        *error = t->outcome.final_error;
        return false;
    }
    *text = t->outcome.final_text;
    return true;
}

void fake_release(SpeechTask* task) {
    {
        std::lock_guard lock(g_mutex);
        ++g_log.released;
    }
    delete static_cast<FakeTask*>(task);
}

std::int64_t fake_now() {
    std::lock_guard lock(g_mutex);
    return g_now;
}

constexpr SpeechRecognizerBackend kFake{
    fake_status, fake_request, fake_launched, fake_exists, fake_available, fake_on_device,
    fake_start,  fake_feed,    fake_hypothesis, fake_finish, fake_release,  fake_now,
};

}  // namespace

void install_fake_speech_recognizer(FakeSpeechRecognizerConfig cfg) {
    {
        std::lock_guard lock(g_mutex);
        g_config = std::move(cfg);
        g_log = {};
        g_pending.clear();
        g_now = 1'000'000;
    }
    set_speech_recognizer_backend(&kFake);
}

void uninstall_fake_speech_recognizer() { set_speech_recognizer_backend(nullptr); }

const SpeechRecognizerBackend& fake_speech_recognizer() { return kFake; }

FakeSpeechRecognizerLog fake_speech_recognizer_log() {
    std::lock_guard lock(g_mutex);
    return g_log;
}

void fake_speech_answer_pending(int status) {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(g_mutex);
        // Taking the whole list under the lock answers each request once, and a callback that
        // makes a new request does not alter the list being walked.
        pending.swap(g_pending);
        g_config.status = status;
    }
    for (const auto& p : pending) p.done(p.ctx, status);
}

}  // namespace vantrel::platform
