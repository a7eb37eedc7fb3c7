#pragma once
// One voice turn of a LAN session: the collected audio recognised, a local
// brain asked, the clock told the reply, and the reply spoken sentence by
// sentence as WAV pieces on the session's queue. A newer turn or an abort
// stops an older one at its next check.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lan_realtime/lan_context.hpp"
#include "lan_realtime/lan_ws.hpp"
#include "settings/desktop_settings.hpp"

namespace vantrel::lan_realtime {

inline constexpr std::size_t kLanAudioPieceBytes = 4096;

// What a session's turns share besides the queue, used only on the session's
// executor (a strand). At most one blocking step of the session (recognition,
// the brain, a sentence's voice) is on the runtime's pool at a time; a turn
// that is waiting for it, or for its result, wakes whenever the session
// changes, and a turn that has become stale (or aborted, or whose session
// ended) abandons the wait: the pool thread finishes its call, the answer is
// dropped. A session that ends also completes every send its turns wait on.
class LanTurnGate {
public:
    explicit LanTurnGate(const boost::asio::any_io_executor& ex);

    // The turn counter or the abort flag changed: waiting turns look again.
    void wake();
    // The session has ended: waits and sends of its turns end.
    void end();
    bool over() const { return over_; }

    // Until the next wake() or end().
    boost::asio::awaitable<void> changed();
    // Queues the message unless the session ends first; false when it was
    // not queued.
    boost::asio::awaitable<bool> send(const LanWsSender& sender, LanWsOutgoing message);

    // Whether a blocking step of the session is on the pool; set and cleared
    // by the turns (lan_voice_turn.cpp).
    bool pool_busy = false;

private:
    boost::asio::steady_timer changed_;
    boost::asio::steady_timer ended_;
    bool over_ = false;
};

// What a turn copies from its session when it starts.
struct LanTurnInput {
    std::string audio;  // recognition turns: 16-bit LE mono PCM, or a whole WAV file
    std::uint32_t sample_rate = 16000;
    std::string text;  // reply turns
    std::optional<std::string> locale;
    std::optional<std::string> ui_locale;
    std::optional<std::string> brain_target;
    LanRealtimeContext context;
    LanWsSender sender;
    std::shared_ptr<std::atomic<bool>> abort;
    std::shared_ptr<std::atomic<std::uint64_t>> turns;
    std::uint64_t turn_id = 0;
    // The session's; none: a gate of the turn's own.
    std::shared_ptr<LanTurnGate> gate;
    // True once the peer has closed its side, before the session's reader
    // has got to it: a turn waiting on the brain or the synthesiser learns
    // of the close when it wakes, not one sentence later.
    std::function<bool()> peer_gone;
    // The session is the clock or this machine (its answer once the turn's
    // question, if it asked one, has come): only then may the turn use
    // agents, the terminal, the cloud or a key.
    bool trusted = false;
};

// Recognises the audio, sends stt (or error), then goes on as the reply turn.
boost::asio::awaitable<void> lan_realtime_asr_turn(LanTurnInput input);
// Asks the brain, sends llm, notifies the clock, speaks the reply.
boost::asio::awaitable<void> lan_realtime_reply_turn(LanTurnInput input);

// Settings for LAN turns: never the maker's cloud for recognition or speech;
// the clock's locale and interface language when it named them.
settings::DesktopSettings lan_asr_provider(settings::DesktopSettings settings, const std::optional<std::string>& locale,
                                           const std::optional<std::string>& ui_locale);

// The reply cut into sentences to speak one by one.
std::vector<std::string> split_reply_sentences(std::string_view reply);

}  // namespace vantrel::lan_realtime
