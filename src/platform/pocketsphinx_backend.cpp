// The Linux recogniser: pocketsphinx on this machine. Linux has no speech
// permission service, so the status is always "authorized", and there is no
// network recogniser, so a server task yields nothing.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/app_bundle.hpp"
#include "platform/speech_recognizer.hpp"
#include "util/shared_library.hpp"
#include "util/time.hpp"

namespace vantrel::platform {

namespace {

// pocketsphinx (with sphinxbase, BLAS, LAPACK and Fortran's runtime under it)
// is loaded by the first recognition, not by every start of the program.
struct SphinxApi {
    decltype(&::err_set_logfp) set_logfp;
    decltype(&::ps_args) args;
    decltype(&::cmd_ln_init) config_init;
    decltype(&::cmd_ln_free_r) config_free;
    decltype(&::ps_init) init;
    decltype(&::ps_free) free;
    decltype(&::ps_start_utt) start_utt;
    decltype(&::ps_process_raw) process_raw;
    decltype(&::ps_get_hyp) get_hyp;
    decltype(&::ps_end_utt) end_utt;
};

constexpr const char* kSphinxSoname = "libpocketsphinx.so.3";

Result<SphinxApi> load_sphinx() {
    VANTREL_TRY(void* lib, util::open_system_library(kSphinxSoname));
    SphinxApi api{};
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.set_logfp, "err_set_logfp"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.args, "ps_args"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.config_init, "cmd_ln_init"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.config_free, "cmd_ln_free_r"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.init, "ps_init"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.free, "ps_free"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.start_utt, "ps_start_utt"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.process_raw, "ps_process_raw"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.get_hyp, "ps_get_hyp"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSphinxSoname, api.end_utt, "ps_end_utt"));
    // pocketsphinx logs to stderr by default; the helper's stdout/stderr
    // are its interface.
    api.set_logfp(nullptr);
    return api;
}

Result<const SphinxApi*> sphinx_api() {
    static const Result<SphinxApi> loaded = load_sphinx();
    if (!loaded) return loaded.error();
    return &*loaded;
}

struct SphinxTask final : SpeechTask {
    const SphinxApi* api = nullptr;
    ps_decoder_t* ps = nullptr;
    cmd_ln_t* config = nullptr;
    std::string model_dir;
    bool in_utterance = false;
};

void free_decoder(SphinxTask* t) {
    if (t->ps) t->api->free(t->ps);
    if (t->config) t->api->config_free(t->config);
    delete t;
}

// Loading a model takes about a second, so a finished decoder is kept for the
// next task on the same model: at most one idle decoder per model folder.
// Decoders are never shared: a task owns its decoder until released. The
// acoustic model normalises each utterance on its own (batch CMN), so reuse
// leaves no trace from one recording in the next.
class DecoderPool {
public:
    SphinxTask* acquire(const std::string& dir, const PocketsphinxModelFiles& files, std::string* error) {
        {
            std::lock_guard lock(mutex_);
            auto it = idle_.find(dir);
            if (it != idle_.end() && it->second) return it->second.release();
        }
        std::lock_guard load(load_mutex_);
        auto api = sphinx_api();
        if (!api) {
            *error = api.error().text();
            return nullptr;
        }
        auto* t = new SphinxTask;
        t->api = *api;
        t->model_dir = dir;
        const std::string hmm = files.acoustic_model.string();
        const std::string lm = files.language_model.string();
        const std::string dict = files.dictionary.string();
        // At most 3000 active HMMs per frame instead of the default 30000:
        // about twice as fast, with the same transcripts on the test
        // recordings (goforward, numbers, the librivox set).
        t->config = t->api->config_init(nullptr, t->api->args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                dict.c_str(), "-maxhmmpf", "3000", nullptr);
        if (t->config) t->ps = t->api->init(t->config);
        if (!t->ps) {
            free_decoder(t);
            *error = "speech model could not be loaded: " + dir;
            return nullptr;
        }
        return t;
    }

    void give_back(SphinxTask* t) {
        if (t->in_utterance) {
            t->api->end_utt(t->ps);
            t->in_utterance = false;
        }
        {
            std::lock_guard lock(mutex_);
            auto& slot = idle_[t->model_dir];
            if (!slot) {
                slot.reset(t);
                return;
            }
        }
        free_decoder(t);
    }

private:
    struct Free {
        void operator()(SphinxTask* t) const { free_decoder(t); }
    };
    std::mutex mutex_;
    std::mutex load_mutex_;
    std::map<std::string, std::unique_ptr<SphinxTask, Free>> idle_;
};

DecoderPool& pool() {
    // Never destroyed: a task may still be released while the process exits.
    static auto* p = new DecoderPool;
    return *p;
}

int sphinx_authorization_status() { return kSpeechAuthAuthorized; }

void sphinx_request_authorization(void (*done)(void*, int), void* ctx) { done(ctx, kSpeechAuthAuthorized); }

bool sphinx_launched_app_bundle() { return is_launched_app_bundle(); }

bool sphinx_recognizer_exists(const char* locale) { return locale && speech_model_dir(locale).has_value(); }

bool sphinx_recognizer_available(const char* locale) {
    if (!locale) return false;
    auto dir = speech_model_dir(locale);
    return dir && find_pocketsphinx_model(*dir).has_value();
}

bool sphinx_supports_on_device(const char* locale) { return sphinx_recognizer_exists(locale); }

SpeechTask* sphinx_start_task(const char* locale, SpeechTaskRoute route, std::string* error) {
    error->clear();
    if (route == SpeechTaskRoute::server || !locale) return nullptr;
    auto dir = speech_model_dir(locale);
    if (!dir) {
        *error = std::string("no speech model for ") + locale;
        return nullptr;
    }
    auto files = find_pocketsphinx_model(*dir);
    if (!files) {
        *error = "speech model is incomplete: " + dir->string();
        return nullptr;
    }
    SphinxTask* t = pool().acquire(dir->string(), *files, error);
    if (!t) return nullptr;
    if (t->api->start_utt(t->ps) < 0) {
        pool().give_back(t);
        *error = "speech recognition could not start";
        return nullptr;
    }
    t->in_utterance = true;
    return t;
}

SphinxTask* as_sphinx(SpeechTask* task) { return static_cast<SphinxTask*>(task); }

bool sphinx_feed(SpeechTask* task, const std::int16_t* samples, std::size_t count, std::string* error) {
    SphinxTask* t = as_sphinx(task);
    if (t->api->process_raw(t->ps, samples, count, FALSE, FALSE) < 0) {
        *error = "speech recognition failed";
        return false;
    }
    return true;
}

std::string sphinx_hypothesis(SpeechTask* task) {
    SphinxTask* t = as_sphinx(task);
    std::int32_t score = 0;
    const char* hyp = t->api->get_hyp(t->ps, &score);
    return hyp ? std::string(hyp) : std::string();
}

bool sphinx_finish(SpeechTask* task, std::string* text, std::string* error) {
    SphinxTask* t = as_sphinx(task);
    t->in_utterance = false;
    if (t->api->end_utt(t->ps) < 0) {
        *error = "speech recognition failed";
        return false;
    }
    *text = sphinx_hypothesis(task);
    return true;
}

void sphinx_release(SpeechTask* task) {
    if (task) pool().give_back(as_sphinx(task));
}

std::int64_t sphinx_now_ms() { return util::monotonic_ms(); }

constexpr SpeechRecognizerBackend kPocketsphinx{
    sphinx_authorization_status, sphinx_request_authorization, sphinx_launched_app_bundle,
    sphinx_recognizer_exists,    sphinx_recognizer_available,  sphinx_supports_on_device,
    sphinx_start_task,           sphinx_feed,                  sphinx_hypothesis,
    sphinx_finish,               sphinx_release,               sphinx_now_ms,
};

}  // namespace

const SpeechRecognizerBackend& pocketsphinx_backend() { return kPocketsphinx; }

}  // namespace vantrel::platform
