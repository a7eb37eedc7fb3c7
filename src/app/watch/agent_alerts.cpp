/*
 * Turns one tick's device state into task rows for the clock, alerts and a digest.
 * clock_task_list_step sends the rows when they differ from the last ones delivered.
 * agent_memory_step compares the state with the shared watch memory, collects what is new and may
 * start a digest. Its notes feed agent_alerts_step, which makes a device event of each alert and,
 * if set, a card for the page. Stops on a Parlo clock are reported from hook events in that last
 * step, on other clocks from the memory comparison, so the two paths do not report the same stop
 * twice.
 */
#include "app/watch/agent_alerts.hpp"

#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/watch/device_events.hpp"
#include "assistant/agent_digest.hpp"
#include "assistant/clock_tasks.hpp"
#include "assistant/local_talk_readiness.hpp"
#include "assistant/persona.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/character_store.hpp"
#include "state/events.hpp"
#include "transport/ops/firmware/firmware_version.hpp"
#include "util/text.hpp"

namespace vantrel::app {
namespace {

namespace asio = boost::asio;
using transport::AgentSession;
using transport::DeviceState;

constexpr std::string_view kParloVariant = "parlo-clock";
constexpr std::size_t kDigestFingerprintChars = 64;

bool is_parlo(const DeviceState& s) { return s.fw_variant == kParloVariant; }

bool at_least(const DeviceState& s, std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return transport::parse_firmware_version(s.fw_version, major, minor, patch);
}

bool blank(std::string_view text) { return util::trim_unicode(text).empty(); }

bool is_confirm_request(const AgentSession& s) {
    return s.event == "ConfirmRequest" || s.event == "PermissionRequest";
}

// Matches on the slot number, not the position in the vector, and falls back to the first session;
// null means there are no sessions. The pointer leads into next and must not outlive it.
const AgentSession* active_session(const DeviceState& next) {
    for (const auto& s : next.sessions)
        if (s.slot == next.active_index) return &s;
    return next.sessions.empty() ? nullptr : &next.sessions.front();
}

// Only a critical stop asks for attention: "critical" gives 2 in any ASCII case, while HIGH, LOW
// or an empty risk gives 0.
std::uint8_t stop_level(std::string_view risk) { return util::equals_ignore_ascii_case(risk, "CRITICAL") ? 2 : 0; }

std::optional<transport::LocalTalkTarget> task_list_route(const state::AppState& state, const DeviceState& next) {
    if (assistant::clock_supports_usb_local_talk(next)) return transport::LocalTalkUsbTarget{next.usb_port};
    if (auto lan = assistant::local_talk_lan_target(next, state.clock_link.lan_address_policy)) return *lan;
    return std::nullopt;
}

// Cuts every row's result (and in the last round its next step) until the
// message fits.
void fit_task_list(util::Json& message) {
    // The size is measured before each round, so a message that fits stays whole. At 2800 bytes
    // the results are first cut to 112 bytes each; if that brings it to 2700 or less, the next
    // round returns before cutting to 64.
    constexpr std::size_t kResultCuts[] = {112, 64, 0};
    for (std::size_t cut : kResultCuts) {
        if (message.dump().size() <= kClockTaskListMaxBytes) return;
        for (auto& row : message["rows"]) {
            if (auto it = row.find("result"); it != row.end() && it->is_string())
                *it = util::trim_to_max_bytes(it->get<std::string>(), cut);
            if (cut == 0 && row.contains("next")) row["next"] = "";
        }
    }
}

// The first 64 characters of a text for the digest's fingerprint.
std::string fingerprint_part(std::string_view text) {
    return std::string(text.substr(0, util::utf8_prefix_bytes(text, kDigestFingerprintChars)));
}

// Step 14's digest: gives whether the speak-confirmation condition holds.
bool agent_digest_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings, const DeviceState& next,
                       const settings::DeviceConfigV1& config) {
    using settings::PartnerMode;
    const auto& audio = config.audio;
    // The early returns from here on come before the key is remembered, so content held back now
    // can still get its digest on a later tick.
    if (audio.partner_mode == PartnerMode::broadcast) return false;
    const std::string_view dialogue = next.partner_dialogue_state;
    if (dialogue == "WAITING" || dialogue == "LISTENING" || dialogue == "REPLYING") return false;

    // A session waiting for permission wins over the active one, so a request in a background
    // session is not passed over. Otherwise active_index is taken as a position, with the first
    // session when it is out of range.
    const AgentSession* session = nullptr;
    for (const auto& s : next.sessions)
        if (s.awaiting_permission || is_confirm_request(s)) {
            session = &s;
            break;
        }
    if (!session && !next.sessions.empty())
        session = next.active_index < next.sessions.size() ? &next.sessions[next.active_index] : &next.sessions.front();

    const auto characters = settings::character_store_snapshot(watch.state->characters);
    std::string agent(session ? util::trim_unicode(session->agent) : std::string_view());
    if (agent.empty()) agent = "Coding AI";
    const auto persona = assistant::persona_for_agent(characters, agent);
    if (!util::string_list_contains(persona.skills, "ai_summary_confirm")) return false;

    // A high or critical risk counts as a confirmation even when nothing asks for permission, and
    // so passes the important-only setting below.
    const bool needs_confirmation =
        next.confirm_pending ||
        (session && (session->awaiting_permission || is_confirm_request(*session) ||
                     util::equals_ignore_ascii_case(session->risk_level, "HIGH") ||
                     util::equals_ignore_ascii_case(session->risk_level, "CRITICAL")));
    std::string summary, detail;
    if (session) {
        summary = util::trim_unicode(session->summary);
        detail = util::trim_unicode(blank(session->detail) ? next.detail : session->detail);
    } else {
        summary = util::trim_unicode(next.notification_msg);
        detail = util::trim_unicode(next.detail);
    }
    const bool stopped = session && util::equals_ignore_ascii_case(session->event, "Stop");
    // Lengths are in characters: a detail of 110, a summary of 80 or a notification of 60 is the
    // first to count as long. At 109, 79 and 59 a session that has not stopped and needs no
    // confirmation gets no digest.
    const bool long_texts = settings.auto_summarize_preliminary &&
                            (util::utf8_char_count(detail) > 109 || util::utf8_char_count(summary) > 79 ||
                             util::utf8_char_count(util::trim_unicode(next.notification_msg)) > 59);
    const bool worth = needs_confirmation || (stopped && (!summary.empty() || !detail.empty())) || long_texts;
    if (!worth) return false;

    const std::string kind = needs_confirmation ? "ConfirmRequest" : "Output";
    const std::string command = session ? session->command : std::string();
    // A new time, sequence number or notification number makes a new key, and so does a change in
    // the first 64 characters of a text; a change beyond them alone does not. Without a session
    // the id is "default" and both session numbers are 0.
    const std::string key = (session ? session->session_id : std::string("default")) + ":" + kind + ":" +
                            (needs_confirmation ? "true" : "false") + ":" +
                            std::to_string(session ? session->updated_at_s : 0) + ":" +
                            std::to_string(session ? session->content_seq : 0) + ":" +
                            std::to_string(next.notification_seq) + ":" + fingerprint_part(summary) + "|" +
                            fingerprint_part(detail) + "|" + fingerprint_part(command);

    if (audio.partner_mode == PartnerMode::interactive && audio.partner_important_only && !needs_confirmation)
        return false;
    // The last test, so a key is spent only when its digest is about to start.
    const bool fresh = watch.state->assistant_feed->with(
        [&](state::AssistantFeedRecord& record) { return state::remember_digest_key(record, key); });
    if (!fresh) return false;

    assistant::AgentDigestRequest request;
    request.agent = session ? session->agent : agent;
    request.repo = session ? session->repo : std::string();
    request.session_id = session ? session->session_id : std::string("default");
    request.event = kind;
    request.tool = session ? session->tool : std::string();
    request.command = command;
    request.summary = summary;
    request.detail = detail;
    request.needs_confirmation = needs_confirmation;
    request.finished = stopped;
    request.silent = next.muted || next.dark_quiet_mode;
    assistant::AgentDigestTurn turn{watch.app,         watch.state, settings,      characters, std::move(request),
                                    next.avatar_id,    next.connected, next.audio_ready};
    asio::co_spawn(runtime::runtime_io(*watch.runtime),
                   assistant::assistant_agent_digest_turn(*watch.runtime, std::move(turn)), asio::detached);

    // Unset modes count as human and content. True is possible only in the tick that starts the
    // digest: a repeated key has already returned false, so its alert is not reduced to a chime
    // for a digest that was not started.
    const auto sound_mode = audio.sound_mode.value_or(settings::SoundMode::human);
    const auto confirm_mode = audio.on_confirm_mode.value_or(settings::EventSoundMode::content);
    return needs_confirmation && settings.auto_speak_confirm_summary && !next.muted && !next.dark_quiet_mode &&
           !audio.muted && sound_mode != settings::SoundMode::mechanical &&
           confirm_mode == settings::EventSoundMode::content;
}

bool needs_event_channel(const settings::DeviceConfigV1& config) {
    using settings::EventSoundMode;
    const auto& a = config.audio;
    return a.stream_tts || a.on_done_mode == EventSoundMode::smart || a.on_confirm_mode == EventSoundMode::smart ||
           a.on_notify_mode == EventSoundMode::smart;
}

}  // namespace

std::optional<util::Json> clock_task_list_message(const DeviceState& next) {
    if (!next.connected || !is_parlo(next) || !at_least(next, 1, 0, 8)) return std::nullopt;
    if (at_least(next, 1, 0, 10)) {
        util::Json message{{"action", "clock_task_list"},
                           {"rows", assistant::build_clock_task_list(next.sessions, kClockTaskListRows)}};
        fit_task_list(message);
        return message;
    }
    util::Json rows = util::Json::array();
    // Older firmware gets at most three plain rows. An agent A with a blank summary and the event
    // Stop gives "A · Stop"; longer rows are cut to 111 bytes.
    for (std::size_t i = 0; i < next.sessions.size() && i < kClockTasksRows; ++i) {
        const auto& s = next.sessions[i];
        rows.push_back(
            util::trim_to_max_bytes(s.agent + " · " + (blank(s.summary) ? s.event : s.summary), kClockTasksRowBytes));
    }
    return util::Json{{"action", "clock_tasks"}, {"rows", std::move(rows)}};
}

asio::awaitable<void> clock_task_list_step(DeviceWatchContext& watch, const DeviceState& next) {
    auto message = clock_task_list_message(next);
    if (!message) co_return;
    auto route = task_list_route(*watch.state, next);
    if (!route) co_return;
    state::AppState& state = *watch.state;

    // The slot keeps the clock's address with the message, so a different clock gets the list even
    // if the rows are equal.
    const bool unchanged = state.clock_task_list_slot.with([&](const auto& slot) {
        return slot && slot->first == next.device_mac && slot->second == *message;
    });
    if (!unchanged) {
        // The job runs on the pool and holds what it uses: a copy of the message, since the
        // original moves into the slot afterwards, and a share of the state.
        auto send = [shared = watch.state, message = *message, target = *route] {
            return assistant::send_clock_intercom_command(message, target, shared->clock_link);
        };
        auto sent = co_await runtime::run_blocking(*watch.runtime, std::move(send));
        // A failed send leaves the slot as it was, so the next tick still sees a difference and
        // tries again.
        if (sent) state.clock_task_list_slot.set(std::pair(next.device_mac, std::move(*message)));
    }

    // The exchange comes last in the condition, so the flag is claimed only when a picture is
    // waiting. If it was already set, no second service starts. An unchanged list or a failed send
    // does not prevent this step.
    if (at_least(next, 1, 0, 10) && next.task_image_waiting && !state.task_image_busy.exchange(true)) {
        asio::co_spawn(runtime::runtime_io(*watch.runtime),
                       assistant::serve_clock_task_request(*watch.runtime, watch.state, *route, next.sessions),
                       asio::detached);
    }
}

// The detail is not part of it, so agent_memory_step does not alert again when only the detail of
// a request changes.
std::string confirmation_identity(const AgentSession& s) {
    return s.session_id + ":" + s.event + ":" + std::to_string(s.updated_at_s) + ":" + s.summary;
}

AgentTickNotes agent_memory_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                 const DeviceState& next) {
    AgentTickNotes notes;
    // Without a connection the memory stays untouched, and after a reconnect the comparison is
    // with the last connected tick.
    if (!next.connected) return notes;
    const bool parlo = is_parlo(next);
    const AgentSession* active = active_session(next);
    std::optional<std::string> identity;
    if (active && is_confirm_request(*active)) identity = confirmation_identity(*active);

    std::vector<AgentAlert> stopped;
    with_device_watch_memory(*watch.state, [&](state::DeviceWatchMemory& m) {
        if (!parlo) {
            // Built afresh on each tick, so a session that runs again or leaves the list is
            // forgotten and its next stop alerts.
            std::map<std::string, state::StoppedSessionMark> now_stopped;
            for (const auto& s : next.sessions) {
                if (s.event != "Stop") continue;
                state::StoppedSessionMark mark{s.updated_at_s, s.content_seq, s.summary};
                auto seen = m.stopped_sessions.find(s.session_id);
                // With a stored mark of (100, 3, "ok"), the same values stay silent on the next
                // tick, while (100, 4, "ok") alerts. The first tick stores marks but reports
                // nothing.
                if (m.initialised && (seen == m.stopped_sessions.end() || !(seen->second == mark)))
                    stopped.push_back(AgentAlert{stop_level(s.risk_level), s.agent, s.repo,
                                                 blank(s.detail) ? s.summary : s.detail, s.risk_level});
                now_stopped[s.session_id] = std::move(mark);
            }
            m.stopped_sessions = std::move(now_stopped);
        }
        // The first tick takes the present number and confirmation as its baseline, so what was
        // already there is not announced.
        if (!m.initialised) {
            m.last_notification_seq = next.notification_seq;
            m.confirm_text = identity.value_or("");
            return;
        }
        if (next.notification_seq > m.last_notification_seq) {
            m.last_notification_seq = next.notification_seq;
            // The notification stands for the confirmation shown with it; without this the next
            // tick would alert for the same request through the branch below.
            if (identity) m.confirm_text = *identity;
            if (!blank(next.notification_msg)) {
                AgentAlert alert;
                alert.text = next.notification_msg;
                alert.agent = active ? active->agent : "Tabberly";
                alert.repo = active ? active->repo : "workspace";
                alert.risk_level = active ? active->risk_level : "LOW";
                alert.level = (active && is_confirm_request(*active)) || next.confirm_pending ? 1 : 2;
                notes.alerts.push_back(std::move(alert));
            }
        } else if (!parlo && identity && *identity != m.confirm_text) {
            // A set identity implies that active is not null. It is remembered before the text is
            // checked, so a request without text is passed over once and not examined again on
            // each tick.
            m.confirm_text = *identity;
            const std::string& text = blank(active->detail) ? active->summary : active->detail;
            if (!blank(text))
                notes.alerts.push_back(AgentAlert{1, active->agent, active->repo, text, active->risk_level});
        }
    });
    for (auto& a : stopped) notes.alerts.push_back(std::move(a));
    if (!parlo) notes.speak_confirm = agent_digest_step(watch, settings, next, watch.state->device_config.snapshot());
    return notes;
}

asio::awaitable<void> agent_alerts_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                        const DeviceState& next, const AgentTickNotes& notes,
                                        const std::vector<cli_hooks::HookTaskEvent>& hook_events) {
    std::vector<AgentAlert> alerts = notes.alerts;
    if (is_parlo(next)) {
        for (const auto& e : hook_events) {
            std::uint8_t level = 0;
            if (e.event == "Stop") level = stop_level(e.risk_level);
            else if (e.event == "Notification") level = 2;
            else if (e.event == "PermissionRequest") level = 1;
            else continue;
            alerts.push_back(AgentAlert{level, e.agent, e.repo, blank(e.detail) ? e.summary : e.detail, e.risk_level});
        }
    }
    if (alerts.empty()) co_return;
    const auto config = watch.state->device_config.snapshot();
    const bool smart_confirm = config.audio.on_confirm_mode == settings::EventSoundMode::smart;

    for (auto& alert : alerts) {
        std::optional<util::OrderedJson> card;
        if (settings.auto_rich_card_on_reply)
            card = util::OrderedJson{{"agent", alert.agent},
                                     {"repo", alert.repo},
                                     {"summary", alert.text},
                                     {"risk_level", alert.risk_level}};
        // The event leaves the speaking to the digest only for a level 1 alert, and not in smart
        // mode.
        DeviceEvent event{alert.agent, alert.text, alert.risk_level,
                          alert.level == 1 && notes.speak_confirm && !smart_confirm, alert.level};
        try {
            // An existing channel is used even if the settings no longer need one, so new events
            // queue behind those already sent. Without a channel the dispatch is awaited here, and
            // the next alert waits for it.
            auto channel = existing_device_event_channel(*watch.state);
            if (!channel && !needs_event_channel(config)) {
                co_await dispatch_device_event(std::move(event), watch.app, watch.state, *watch.runtime);
            } else {
                if (!channel) channel = device_event_channel(watch.state, watch.app, *watch.runtime);
                (void)co_await send_device_event(*channel, std::move(event));
            }
        } catch (const runtime::ShuttingDown&) {
            // Shutdown ends the whole step; another failure costs only this device event, and its
            // card is still emitted.
            throw;
        } catch (...) {
            // The remaining alerts still go out.
        }
        if (card) (void)state::emit_rich_card_trigger(watch.app, *card);
    }
}

}  // namespace vantrel::app
