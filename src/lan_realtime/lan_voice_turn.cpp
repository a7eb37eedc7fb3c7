/*
 * Runs one turn of a voice session: audio becomes text, the text gets an answer, and the answer
 * goes back as JSON messages and pieces of WAV, sentence by sentence. The recognition turn hands
 * its input on to the reply turn, which can also be started directly with text. Blocking steps go
 * to the pool one at a time per session, and a step whose turn has given up runs on with its
 * answer dropped. The session's gate is the shared state: it carries the busy flag, wakes waiting
 * turns and cuts off sends at the session's end. The turn counter and the abort flag are read
 * again between steps, so an older turn falls silent at its next check.
 */
#include "lan_realtime/lan_voice_turn.hpp"

#include <cerrno>
#include <exception>
#include <fstream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "media/resample.hpp"
#include "media/wav.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/language.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// wake() and end() signal by cancelling timers; with this token the cancelled wait simply returns,
// where plain use_awaitable would throw.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// Counted in decoded characters, not bytes. Commas, colons and their full-width forms end a piece
// only from this length on, so short clauses stay together and a very long sentence is still
// spoken in parts.
constexpr std::size_t kLongSentenceChars = 48;

// The kind decides what the client is told: unusable means no file could be prepared for the
// recogniser and sends an error alone; failed means the recognition step itself failed and sends
// an empty transcript before the error.
struct Heard {
    enum class Kind { unusable, heard, failed };
    Kind kind = Kind::unusable;
    std::string text;  // the transcript, or the error's message
};

LanWsOutgoing json_message(const util::Json& j) { return {LanWsOutgoing::Kind::text, util::dump_json(j)}; }

LanWsOutgoing error_message(std::string message) {
    util::Json j = util::Json::object();
    j["message"] = std::move(message);
    j["type"] = "error";
    return json_message(j);
}

// Also sent with empty text, both after a failed recognition and when nothing was understood.
LanWsOutgoing stt_message(std::string text) {
    util::Json j = util::Json::object();
    j["credits_charged"] = 0;
    j["text"] = std::move(text);
    j["type"] = "stt";
    return json_message(j);
}

// For the states that carry no more than their name: "start", "sentence_end" and "stop". The reply
// turn builds "sentence_start" itself, as that one also holds the text and the voice.
LanWsOutgoing tts_message(std::string_view state) {
    util::Json j = util::Json::object();
    j["sample_rate"] = 16000;
    j["state"] = std::string(state);
    j["type"] = "tts";
    return json_message(j);
}

// Blocking: the audio as a 16 kHz WAV in a private temporary file, handed to
// the recogniser, the file removed afterwards.
Heard recognise(const std::string& audio, std::uint32_t sample_rate, const settings::DesktopSettings& settings,
                const LanTurnEngines& engines) {
    media::Pcm16 samples;
    // A rate below 8000, 0 included, counts as not given and becomes 16000. A WAV's own header
    // replaces it below.
    std::uint32_t rate = sample_rate < 8000 ? 16000 : sample_rate;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(audio.data());
    // A usual WAV header takes 44 bytes, so anything shorter, or without both marks, is read as
    // bare samples.
    if (audio.size() > 43 && audio.compare(0, 4, "RIFF") == 0 && audio.compare(8, 4, "WAVE") == 0) {
        auto wav = media::parse_wav(std::span<const std::uint8_t>(bytes, audio.size()));
        if (!wav) return {Heard::Kind::unusable, wav.error().text()};
        samples = std::move(wav->samples);
        rate = wav->sample_rate;
    } else {
        samples.reserve(audio.size() / 2);
        // Bare audio is little-endian 16-bit: the bytes 0x34 0x12 give 0x1234. The bound i + 1
        // leaves out an odd last byte, and empty audio gives no samples.
        for (std::size_t i = 0; i + 1 < audio.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i]) |
                                                        static_cast<std::uint16_t>(bytes[i + 1]) << 8));
    }
    auto resampled = media::resample_pcm16_to_16k(rate, samples);
    if (!resampled) return {Heard::Kind::unusable, resampled.error().text()};
    samples = {};
    const auto wav = media::write_wav_pcm16(16000, *resampled);

    // The file has to stay in scope until the recogniser has returned, since it reads by path.
    auto file = util::TempFile::create("pelk_lan_asr_", ".wav");
    if (!file) return {Heard::Kind::unusable, "ASR temp write failed: " + file.error().text()};
    {
        std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        // Closed before the check, because buffered bytes are written out only now and a full disk
        // may not show earlier. The recogniser also needs the complete file.
        out.close();
        // A failed stream does not always set errno; EIO then keeps the message from describing
        // error 0.
        if (!out)
            return {Heard::Kind::unusable, "ASR temp write failed: " + util::errno_text(errno != 0 ? errno : EIO)};
    }
    auto heard = engines.transcribe ? engines.transcribe(settings, file->path())
                                    : speech::transcribe_audio_file(settings, file->path());
    if (!heard) return {Heard::Kind::failed, heard.error().text()};
    return {Heard::Kind::heard, util::compact_text_lines(heard->text)};
}

// The gate's end is looked at first: the peer check reads the session's
// socket, which is only sure to be the session's while it has not ended.
bool ended(const LanTurnInput& in) {
    return in.gate->over() || in.abort->load() || in.turns->load() != in.turn_id || (in.peer_gone && in.peer_gone());
}
// Compares for equality, so any change of the counter makes this turn old. An abort alone does
// not, which matters for the last message of the reply turn.
bool stale(const LanTurnInput& in) { return in.turns->load() != in.turn_id; }
// Recognition goes on through an abort (the reply turn stops at its first
// check), not past a newer turn or the session's end.
bool superseded(const LanTurnInput& in) { return in.gate->over() || stale(in); }

// Shared by the coroutine and the pool job, since either may finish first. The pool thread writes
// value or error; done is set later on the turn's executor, and posting there orders those writes
// before the turn reads them, without a lock.
template <class R>
struct PoolAnswer {
    bool done = false;
    std::optional<R> value;
    std::exception_ptr error;
};

// One blocking step of the turn on the pool, once no other step of the
// session is there. None when `give_up` holds first (checked whenever the
// session changes); the step itself, if it started, runs on and its answer
// is dropped. Throws what the step threw, or ShuttingDown.
template <class F, class GiveUp>
asio::awaitable<std::optional<std::invoke_result_t<F>>> gated_blocking(const LanTurnInput& in, F fn, GiveUp give_up) {
    using R = std::invoke_result_t<F>;
    // The job needs its own hold on the gate: it may finish after the turn, and its input, are
    // gone.
    const auto gate = in.gate;
    // A loop, because one wake resumes every waiter and another may have taken the flag before
    // this one runs. Flag and timers have no lock, so all turns of a gate must run on the same
    // serialized executor; nothing suspends between the test and the wait, so no wake is missed
    // there.
    while (gate->pool_busy) {
        if (give_up()) co_return std::nullopt;
        auto wait = gate->changed();
        co_await std::move(wait);
    }
    // Also needed when the pool was free from the start, so that a turn already given up queues
    // nothing.
    if (give_up()) co_return std::nullopt;
    auto answer = std::make_shared<PoolAnswer<R>>();
    auto job = std::make_shared<F>(std::move(fn));
    const auto ex = co_await asio::this_coro::executor;
    // The posted handler gives the flag back, not the turn. If the turn gives up early the flag
    // stays set until the job has really ended, and the session's next step waits for that.
    gate->pool_busy = true;
    const bool queued = in.context.runtime->spawn_blocking([job, answer, gate, ex] {
        try {
            answer->value.emplace((*job)());
        } catch (...) {
            answer->error = std::current_exception();
        }
        // Goes back to the turn's executor, because pool_busy and the gate's timer must not be
        // touched from the pool thread.
        asio::post(ex, [answer, gate] {
            answer->done = true;
            gate->pool_busy = false;
            gate->wake();
        });
    });
    // A job that was refused never posts its handler; without this reset later steps of the
    // session would wait for ever.
    if (!queued) {
        gate->pool_busy = false;
        throw runtime::ShuttingDown();
    }
    while (!answer->done) {
        if (give_up()) co_return std::nullopt;
        auto wait = gate->changed();
        co_await std::move(wait);
    }
    // Rethrown in the coroutine, so the callers' catch blocks see the step's exception as if it
    // had run in place.
    if (answer->error) std::rethrow_exception(answer->error);
    co_return std::move(answer->value);
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Neither timer is meant to expire; being cancelled is the signal.
LanTurnGate::LanTurnGate(const asio::any_io_executor& ex) : changed_(ex), ended_(ex) {
    changed_.expires_at(asio::steady_timer::time_point::max());
    ended_.expires_at(asio::steady_timer::time_point::max());
}

// Reaches only waits already in progress and leaves nothing behind for later ones, so callers test
// their condition before each wait.
void LanTurnGate::wake() { changed_.cancel(); }

void LanTurnGate::end() {
    // Set before the cancels, so that whoever they resume already finds the gate over.
    over_ = true;
    changed_.cancel();
    ended_.cancel();
}

asio::awaitable<void> LanTurnGate::changed() {
    auto wait = changed_.async_wait(use_nothrow);
    (void)co_await std::move(wait);
}

// True only when the sender finished first and reported success. If the session ends meanwhile,
// the send is cancelled and the result is false. The test of over_ comes first because a wait
// begun after end() would no longer be cancelled by it.
asio::awaitable<bool> LanTurnGate::send(const LanWsSender& sender, LanWsOutgoing message) {
    if (over_) co_return false;
    auto sending = sender.send(std::move(message));
    auto ending = ended_.async_wait(use_nothrow);
    auto result = co_await (std::move(sending) || std::move(ending));
    co_return result.index() == 0 && std::get<0>(result);
}

// Changes its own copy: the reply turn keeps its snapshot as it was for the brain and uses the
// result for speech only. A locale or language of nothing but whitespace counts as absent and
// leaves the user's setting.
settings::DesktopSettings lan_asr_provider(settings::DesktopSettings s, const std::optional<std::string>& locale,
                                           const std::optional<std::string>& ui_locale) {
    // Any spelling of the cloud's mode, not only the one the reader knows.
    if (s.asr_mode == settings::AsrMode::vantrel_cloud || util::equals_ignore_ascii_case(s.asr_mode.text(), "vantrel_cloud"))
        s.asr_mode = settings::AsrMode::macos;
    if (s.tts_mode == settings::TtsMode::vantrel_cloud || util::equals_ignore_ascii_case(s.tts_mode.text(), "vantrel_cloud"))
        s.tts_mode = settings::TtsMode::macos;
    if (locale) {
        const auto t = util::trim_unicode(*locale);
        if (!t.empty()) s.asr_locale = settings::normalize_asr_locale(t);
    }
    if (ui_locale) {
        const auto t = util::trim_unicode(*ui_locale);
        if (!t.empty()) s.language = std::string(settings::normalize_ui_language(t));
    }
    return s;
}

// Cuts a reply into the pieces that are synthesized one by one. "Hi there. It is 3.5 km!" gives
// "Hi there." and "It is 3.5 km!": the first full stop is followed by a space, the second comes
// after a digit.
std::vector<std::string> split_reply_sentences(std::string_view reply) {
    reply = util::trim_unicode(reply);
    struct Char {
        char32_t cp;
        std::string_view bytes;
    };
    // The views point into the caller's text; nothing is copied until a sentence is put together.
    // Decoding first lets the rules below look one character back and ahead.
    std::vector<Char> chars;
    for (std::size_t i = 0; i < reply.size();) {
        char32_t cp = 0;
        const std::size_t n = util::decode_utf8_lossy_at(reply, i, cp);  // a stray byte: kept, never a boundary
        chars.push_back({cp, reply.substr(i, n)});
        i += n;
    }
    std::vector<std::string> out;
    std::vector<std::size_t> current;  // the sentence's characters, by their place in the reply
    auto flush = [&] {
        // Trimmed by the characters as they stand in the reply: stray bytes that
        // only meet once a carriage return between them is left out are no space.
        std::size_t b = 0, e = current.size();
        while (b < e && util::is_unicode_whitespace(chars[current[b]].cp)) ++b;
        while (e > b && util::is_unicode_whitespace(chars[current[e - 1]].cp)) --e;
        std::string sentence;
        for (std::size_t k = b; k < e; ++k) sentence += chars[current[k]].bytes;
        if (!sentence.empty()) out.push_back(std::move(sentence));
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i].cp;
        // The newline ends a piece without joining it. Blank lines add nothing, since flush drops
        // empty pieces.
        if (c == U'\n') {
            flush();
            continue;
        }
        if (c == U'\r') continue;
        current.push_back(i);
        const std::size_t count = current.size();
        bool boundary = false;
        switch (c) {
            case U'!':
            case U'?':
            case U';':
            case U'\u3002':
            case U'\uFF01':
            case U'\uFF1F':
            case U'\uFF1B': boundary = true; break;
            case U'.':
                if (i + 1 == chars.size()) {
                    boundary = true;
                } else {
                    // "example.com" stays whole because a letter follows, "3.5" because a digit
                    // comes before. The digit rule also keeps "1. Milk" in one piece, so a list
                    // number is not spoken alone.
                    const bool after_digit = i > 0 && is_ascii_digit(chars[i - 1].cp);
                    boundary = !after_digit && !is_ascii_alnum(chars[i + 1].cp);
                }
                break;
            case U',':
            case U':':
            case U'\u3001':
            case U'\uFF0C':
            // The count includes the mark itself and any leading spaces: a comma as the 48th
            // character ends the piece, one as the 47th does not.
            case U'\uFF1A': boundary = count >= kLongSentenceChars; break;
            default: break;
        }
        if (boundary) flush();
    }
    // Text after the last boundary becomes the final piece even without an end mark.
    flush();
    return out;
}

namespace {

// A turn started without its session's gate gets one of its own.
asio::awaitable<void> ensure_gate(LanTurnInput& input) {
    if (!input.gate) input.gate = std::make_shared<LanTurnGate>(co_await asio::this_coro::executor);
}

}  // namespace

asio::awaitable<void> lan_realtime_asr_turn(LanTurnInput input) {
    if (!input.context.runtime) co_return;
    {
        auto gate = ensure_gate(input);
        co_await std::move(gate);
    }
    auto settings = input.context.settings ? input.context.settings() : settings::default_desktop_settings();
    settings = lan_asr_provider(std::move(settings), input.locale, input.ui_locale);
    // A session that is not the clock never bills the cloud or a key.
    if (!input.trusted) settings = keep_recognition_local(std::move(settings));

    // The closure owns all that recognition needs, because the pool may still be running it after
    // this turn has returned.
    auto job = [audio = std::move(input.audio), rate = input.sample_rate, settings = std::move(settings),
                engines = input.context.engines] { return recognise(audio, rate, settings, engines); };
    // A moved-from string has unspecified content, so it is emptied before the input travels on to
    // the reply turn.
    input.audio = {};
    Heard heard;
    try {
        auto step = gated_blocking(input, std::move(job), [&] { return superseded(input); });
        auto got = co_await std::move(step);
        if (!got) co_return;  // a newer turn or the session's end: nothing more to say
        heard = std::move(*got);
    } catch (const std::exception& e) {
        // Catches what the recogniser throws as well as the refusal at shutdown; both are reported
        // like a failed recognition.
        heard = {Heard::Kind::failed, e.what()};
    }
    // Only the newest turn speaks.
    if (superseded(input)) co_return;
    // Failed sends are ignored here: the reply turn stops at its first check,
    // since an ending session has ended the gate.
    auto& gate = *input.gate;
    switch (heard.kind) {
        case Heard::Kind::unusable: {
            auto send = gate.send(input.sender, error_message(std::move(heard.text)));
            (void)co_await std::move(send);
            co_return;
        }
        case Heard::Kind::failed: {
            auto empty = gate.send(input.sender, stt_message(""));
            (void)co_await std::move(empty);
            auto send = gate.send(input.sender, error_message(std::move(heard.text)));
            (void)co_await std::move(send);
            co_return;
        }
        case Heard::Kind::heard: break;
    }
    auto stt = gate.send(input.sender, stt_message(heard.text));
    (void)co_await std::move(stt);
    // Nothing was understood: the client has its empty transcript and no brain is asked.
    if (heard.text.empty()) co_return;
    input.text = std::move(heard.text);
    auto reply = lan_realtime_reply_turn(std::move(input));
    co_await std::move(reply);
}

// Sends the whole answer as "llm", then "start", for each spoken sentence "sentence_start", its
// audio and "sentence_end", and at last "stop". A failed send ends the turn at once; an abort
// while speaking ends only the speaking.
asio::awaitable<void> lan_realtime_reply_turn(LanTurnInput input) {
    if (!input.context.runtime) co_return;
    {
        auto gate = ensure_gate(input);
        co_await std::move(gate);
    }
    if (ended(input)) co_return;
    auto& gate = *input.gate;
    // Taken once for the whole turn, so settings changed while the brain works do not alter this
    // reply's voice.
    const auto snapshot = input.context.settings ? input.context.settings() : settings::default_desktop_settings();

    LocalBrainRequest request;
    request.requested_target = input.brain_target;
    // Agents that run tools or type into a terminal answer only the clock and
    // this machine; anyone else gets the chat server.
    if (!input.trusted) request.requested_target = "ollama";
    request.prompt = input.text;
    request.settings = snapshot;
    request.allow_cli = input.context.allow_cli;
    // The brain runs on the pool: the terminal looks once more before typing.
    request.abandoned = [abort = input.abort, turns = input.turns, id = input.turn_id] {
        // Reads only the shared flag and counter, through copies of its own: it runs on a pool
        // thread, where the gate and the peer check, which belong to the session, must be left
        // alone.
        return abort->load() || turns->load() != id;
    };
    auto ask = [request = std::move(request), brain = input.context.engines.brain] {
        return brain ? brain(request) : local_brain_reply(request);
    };
    LocalBrainReply answer;
    try {
        auto step = gated_blocking(input, std::move(ask), [&] { return ended(input); });
        auto got = co_await std::move(step);
        if (!got) co_return;
        answer = std::move(*got);
    } catch (const std::exception&) {
        co_return;  // shutting down
    }
    if (ended(input)) co_return;
    const std::string text(util::trim_unicode(answer.reply));
    // A blank answer ends the turn without a message; no "start" has gone out, so no "stop" is
    // owed.
    if (text.empty()) co_return;

    {
        util::Json llm = util::Json::object();
        // An answer that is not ok but has text is still shown and spoken, only marked "alert".
        const char* mood = answer.ok ? "coding" : "alert";
        llm["brain_used"] = answer.brain_used;
        llm["credits_charged"] = 0;
        llm["emotion"] = mood;
        llm["mood"] = mood;
        llm["text"] = text;
        llm["type"] = "llm";
        auto send = gate.send(input.sender, json_message(llm));
        if (!co_await std::move(send)) co_return;
    }
    // Only the clock and this machine put text on the clock's screen.
    if (input.trusted && input.context.notify_clock) {
        auto notify = input.context.notify_clock(text);
        // Started on its own, so speech does not wait for the clock's screen and a failure there
        // does not end the turn.
        asio::co_spawn(co_await asio::this_coro::executor, std::move(notify), asio::detached);
    }

    const auto sentences = split_reply_sentences(text);
    if (sentences.empty()) co_return;
    auto speech = lan_asr_provider(snapshot, input.locale, input.ui_locale);
    // OpenAI's speech is a paid service, so a session that is not trusted gets the system voice in
    // its place.
    if (!input.trusted && speech.tts_mode == settings::TtsMode::openai) speech.tts_mode = settings::TtsMode::macos;
    {
        auto start = gate.send(input.sender, tts_message("start"));
        if (!co_await std::move(start)) co_return;
    }
    for (const auto& sentence : sentences) {
        if (ended(input)) break;
        // Synthesized only when its turn comes, after the sentence before it has been sent. One
        // WAV is held at a time, and an abort saves the work for the rest.
        auto speak = [sentence, speech, synthesize = input.context.engines.synthesize] {
            return synthesize ? synthesize(sentence, speech) : speech::synthesize_speech_wav(sentence, speech);
        };
        Result<speech::SynthesizedSpeech> spoken = make_error("");
        try {
            auto step = gated_blocking(input, std::move(speak), [&] { return ended(input); });
            auto got = co_await std::move(step);
            // Leaves the loop instead of returning, so that an aborted turn still comes to the
            // "stop" below.
            if (!got) break;
            spoken = std::move(*got);
        } catch (const std::exception&) {
            co_return;
        }
        // A sentence that cannot be synthesized is passed over without a message, and the next one
        // is tried.
        if (!spoken) continue;
        if (ended(input)) break;
        {
            util::Json j = util::Json::object();
            j["credits_charged"] = 0;
            j["sample_rate"] = 16000;
            j["state"] = "sentence_start";
            j["text"] = sentence;
            j["type"] = "tts";
            j["voice_used"] = spoken->engine;
            auto send = gate.send(input.sender, json_message(j));
            if (!co_await std::move(send)) co_return;
        }
        const auto& wav = spoken->wav;
        bool whole = true;
        // Sends the WAV as plain slices, its header in the first one. With a piece size P, 2P + 10
        // bytes go out as P, P and 10. The turn is checked before each slice, so an interruption
        // takes effect within one piece.
        for (std::size_t at = 0; at < wav.size(); at += kLanAudioPieceBytes) {
            if (ended(input)) {
                whole = false;
                break;
            }
            const std::size_t n = std::min(kLanAudioPieceBytes, wav.size() - at);
            LanWsOutgoing piece{LanWsOutgoing::Kind::binary,
                                std::string(reinterpret_cast<const char*>(wav.data()) + at, n)};
            auto send = gate.send(input.sender, std::move(piece));
            if (!co_await std::move(send)) co_return;
        }
        // A sentence cut short gets no "sentence_end".
        if (!whole) break;
        auto end = gate.send(input.sender, tts_message("sentence_end"));
        if (!co_await std::move(end)) co_return;
    }
    // An aborted turn still sends "stop", which tells the client that the speech is over. A turn
    // replaced by a newer one stays silent, as its "stop" could fall among the newer turn's
    // messages.
    if (stale(input) || gate.over()) co_return;
    auto stop = gate.send(input.sender, tts_message("stop"));
    (void)co_await std::move(stop);
}

}  // namespace vantrel::lan_realtime
