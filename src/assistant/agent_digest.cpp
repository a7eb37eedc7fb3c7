/*
 * Turns an agent's event into a short digest for the assistant feed and, when the user has to
 * approve something, a spoken request. A turn first builds offline lines from fixed templates,
 * then asks the brain for a better wording and falls back to the offline lines if that yields
 * nothing. The resulting item is pushed to the feed and sent to the page before any speech is
 * synthesised. Speech goes to the clock when it is ready and otherwise to the Mac's speaker.
 */
#include "assistant/agent_digest.hpp"

#include <algorithm>
#include <initializer_list>

#include "assistant/assistant_feed.hpp"
#include "assistant/brain_chat.hpp"
#include "assistant/persona.hpp"
#include "media/clock_clip.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/agent_voice.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "speech/tts_text_cleanup.hpp"
#include "speech/voice_lines.hpp"
#include "speech/voice_playback.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "state/cloud_credits.hpp"

namespace vantrel::assistant {

namespace {

// Templates filled by position. The first three take name, agent, repo and step in that order, and
// confirmation takes the command or tool, so a translation has to keep the order of its
// placeholders.
struct DigestLines {
    std::string_view confirm, finished, progress, confirmation;
};

constexpr DigestLines kEnglish{
    "{} checking in: {} paused at an important step in {} ({}).",
    "{} update: {} just wrapped up in {} \u2014 {}.",
    "{} quick digest: {} shared new progress in {} \u2014 {}.",
    "Needs your OK to run \"{}\" \u2014 tap Approve or tell me how to adjust.",
};
constexpr DigestLines kSimplified{
    "{} 帮你盯着看：{} 在 {} 推进到了关键步骤（{}）。",
    "{} 来汇报啦：{} 刚完成这一步在 {} 的工作——{}。",
    "{} 先帮你划重点：{} 在 {} 有新输出——{}。",
    "需要你确认是否放行「{}」，可以直接点批准或口头告诉我怎么改。",
};
constexpr DigestLines kTraditional{
    "{} 幫你盯着看：{} 在 {} 跑到了關鍵步驟（{}）。",
    "{} 向你彙報：{} 剛完成這輪在 {} 的工作——{}。",
    "{} 先幫你划重點：{} 在 {} 有新進展——{}。",
    "需要你確認是否放行「{}」，你可以直接說「批准」或告訴我怎麼改。",
};

// A language without its own set gets the English lines.
const DigestLines& lines_for(std::string_view language) {
    const std::string_view lang = settings::normalize_ui_language(language);
    if (lang == "zh-CN") return kSimplified;
    if (lang == "zh-TW") return kTraditional;
    return kEnglish;
}

// Each "{}" in turn takes the next value; the values are never scanned.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size();) {
        // At the last character compare sees just one character, which cannot equal "{}", so the
        // pattern's end needs no check of its own.
        if (pattern.compare(i, 2, "{}") == 0 && next != values.end()) {
            out.append(*next++);
            i += 2;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

std::string_view first_non_empty(std::initializer_list<std::string_view> texts) {
    for (auto t : texts)
        if (!t.empty()) return t;
    return {};
}

// The JSON body of a reply fenced as ```json ... ```, else the reply.
std::string reply_body(const std::string& reply) {
    // The opening fence is 7 bytes and the closing one 3, so a 30-byte reply leaves the 20 bytes
    // from offset 7. The caller trims the reply first; trailing blanks would hide the closing
    // fence.
    if (reply.size() >= 10 && reply.starts_with("```json") && reply.ends_with("```"))
        return trimmed(std::string_view(reply).substr(7, reply.size() - 10));
    return reply;
}

// Accepts the requested JSON as well as plain prose. Source and credits come from the answer in
// both cases.
AgentDigest digest_from_reply(const LabelledBrainReply& answer, const std::string& offline_confirmation,
                              const AgentDigestRequest& request) {
    AgentDigest d;
    d.source = answer.label;
    d.credits = answer.reply.credits;
    const std::string reply = trimmed(answer.reply.reply);
    // Parsing without exceptions: malformed text gives a discarded value, which is not an object,
    // and so ends up in the prose branch.
    const util::Json parsed = util::Json::parse(reply_body(reply), nullptr, false);
    std::optional<std::string> what;
    std::optional<std::string> confirm;
    if (parsed.is_object()) {
        if (auto it = parsed.find("what_happened"); it != parsed.end() && it->is_string()) {
            std::string t = trimmed(it->get<std::string>());
            if (!t.empty()) what = std::move(t);
        }
        // The brain's confirmation counts only beside a usable what_happened; otherwise the reply
        // is treated as prose.
        if (what) {
            if (auto it = parsed.find("needs_confirmation"); it != parsed.end() && it->is_string()) {
                std::string t = trimmed(it->get<std::string>());
                if (!t.empty()) confirm = std::move(t);
            }
        }
    }
    // Prose is cut to 240 characters to stay a digest.
    d.digest = what ? *what : util::truncate_chars(reply, 240);
    // The brain may ask for confirmation by itself, but it cannot withdraw one: if the request
    // needs it and the brain returned null or a blank, the offline prompt is used.
    if (confirm) d.confirm_prompt = std::move(confirm);
    else if (request.needs_confirmation) d.confirm_prompt = offline_confirmation;
    return d;
}

// The confirmation as spoken: cleaned for speech, at most 120 characters,
// with the partner's address in front.
std::string speech_text(const std::string& prompt, const settings::CharacterStore& store, std::string_view language) {
    std::string text = speech::clean_text_for_speech(prompt, 220);
    // Cleaning can remove everything, for instance from a prompt made of symbols; the raw prompt
    // is then better than silence.
    if (text.empty()) text = prompt;
    text = util::truncate_chars(text, 120);
    // The address is added after the cut, so it does not count towards the 120 characters.
    if (store.partner_address.empty()) return text;
    const bool chinese = settings::normalize_ui_language(language).starts_with("zh");
    return store.partner_address + (chinese ? "\uFF0C" : ", ") + text;
}

// Unset modes count as human sound and spoken content, so a configuration without them still
// speaks. The mechanical sound mode, mute or a silent request each prevents speech.
bool should_speak(const AgentDigestTurn& turn, const settings::DeviceConfigV1& config) {
    const auto& audio = config.audio;
    return turn.settings.auto_speak_confirm_summary && !turn.request.silent && !audio.muted &&
           audio.sound_mode.value_or(settings::SoundMode::human) != settings::SoundMode::mechanical &&
           audio.on_confirm_mode.value_or(settings::EventSoundMode::content) == settings::EventSoundMode::content;
}

void speak_confirmation(const AgentDigestTurn& turn, const std::string& prompt, std::string_view language) {
    state::AppState& state = *turn.state;
    // Taken now rather than with the turn, so a mute or volume change made while the brain was
    // answering still counts.
    const settings::DeviceConfigV1 config = state.device_config.snapshot();
    // Checked before synthesis, so no voice is produced that would not be played.
    if (!should_speak(turn, config)) return;
    const std::string text = speech_text(prompt, turn.characters, language);
    const settings::DesktopSettings voice =
        settings::role_for_agent(turn.settings, turn.characters, turn.request.agent, turn.avatar_id);
    auto spoken = speech::synthesize_completion_voice(text, voice, config, std::nullopt);
    if (!spoken) return;
    state::store_cloud_credits_balance(state, turn.app, spoken->credits_remaining);
    // A return happens only when the clock took the clip. If the conversion or the delivery fails,
    // control falls through to the Mac, where the volume is capped at 100.
    if (turn.connected && turn.audio_ready) {
        if (auto clip = media::wav_to_clock_adpcm(spoken->wav)) {
            if (transport::prepare_clock_adpcm_clips(transport::DeliveryInstant::clock::now(), state.clock_link,
                                                     transport::clock_route_of(turn.settings), *clip))
                return;
        }
    }
    (void)speech::play_wav_on_mac(spoken->wav, std::min<std::uint8_t>(config.audio.volume_pct, 100));
}

}  // namespace

// Needs no brain, so it serves as the whole digest when the brain fails and as the source of the
// confirmation prompt when the brain gives none.
AgentDigest offline_digest_text(std::string_view language, std::string_view nickname,
                                const AgentDigestRequest& request) {
    const DigestLines& lines = lines_for(language);
    std::string name = trimmed(nickname);
    if (name.empty()) name = "Vantrel";
    // The first text that is not empty describes the step: with no summary or detail, the command
    // "make test" is used before the event's name.
    const std::string step = util::truncate_chars(
        first_non_empty({request.summary, request.detail, request.command, request.event}), 96);
    std::string target;
    // What the user is asked to approve: the command if there is one, then the tool, then the step
    // cut to 48 characters. The command "make test" gives: Needs your OK to run "make test".
    if (!request.command.empty()) target = util::truncate_chars(request.command, 72);
    else if (!request.tool.empty()) target = request.tool;
    else target = util::truncate_chars(step, 48);

    AgentDigest d;
    d.source = std::string(kOfflineDigestSource);
    // Needing confirmation outranks being finished, so a request with both flags gets the confirm
    // line.
    const std::string_view line = request.needs_confirmation ? lines.confirm
                                  : request.finished         ? lines.finished
                                                             : lines.progress;
    d.digest = fill(line, {name, request.agent, request.repo, step});
    if (request.needs_confirmation) d.confirm_prompt = fill(lines.confirmation, {target});
    return d;
}

// The two key names here are the ones digest_from_reply looks up, so they have to change together.
std::string agent_digest_system_prompt(const settings::CharacterProfile& persona, std::string_view language) {
    // A persona without a preset leaves an empty line in the prompt.
    const std::string_view preset = role_preset_instruction(persona.id).value_or(std::string_view());
    return fill("{}\n{}\n\nRespond in 1-2 short conversational sentences ({}). Return JSON with keys "
                "\"what_happened\" and \"needs_confirmation\" (string or null).",
                {persona.system_prompt, preset, language});
}

std::string agent_digest_user_message(const AgentDigestRequest& r) {
    // Summary and detail can be long, so they are cut before going to the brain. The cut copies
    // are named variables because fill takes views of them.
    const std::string summary = util::truncate_chars(r.summary, 240);
    const std::string detail = util::truncate_chars(r.detail, 600);
    return fill("Agent: {}\nRepo: {}\nEvent: {}\nTool: {}\nCommand: {}\nNeeds confirmation: {}\nSummary: {}\nDetail:\n{}",
                {r.agent, r.repo, r.event, r.tool, r.command, r.needs_confirmation ? "true" : "false", summary, detail});
}

// Order matters: the offline digest comes before the brain's answer is judged, and the push comes
// before the snapshot. Without a state there is no feed to write to, so the turn ends at once.
void agent_digest_turn_blocking(const AgentDigestTurn& turn) {
    if (!turn.state) return;
    state::AppState& state = *turn.state;
    const settings::CharacterProfile persona = persona_for_agent(turn.characters, turn.request.agent);
    // Normalised once here, so the prompts, the offline lines and the speech agree on the
    // language.
    const std::string language(settings::normalize_ui_language(turn.settings.language));

    const BrainRequest brain{turn.settings, persona, language, agent_digest_system_prompt(persona, language),
                             agent_digest_user_message(turn.request)};
    // Built even when the brain answers, because its confirmation prompt is handed to
    // digest_from_reply as the fallback.
    const AgentDigest offline = offline_digest_text(language, persona.nickname, turn.request);
    const auto answer = assistant_brain_reply(brain);
    // A brain that failed or answered nothing leaves the offline lines.
    const AgentDigest d = answer && !util::trim_unicode(answer->reply.reply).empty()
                              ? digest_from_reply(*answer, offline.confirm_prompt.value_or(""), turn.request)
                              : offline;
    state::store_cloud_credits_balance(state, turn.app, d.credits);

    AssistantFeedItem item;
    item.id = feed_item_id("digest");
    item.role = "digest";
    // Kind, text and resolved all follow from whether a prompt exists: an item with one starts
    // unresolved, and one without has nothing to wait for.
    item.kind = d.confirm_prompt ? "confirm_prompt" : "preliminary_digest";
    item.avatar_id = persona.id;
    item.persona_name = persona.nickname;
    item.agent = turn.request.agent;
    item.repo = turn.request.repo;
    item.session_id = turn.request.session_id;
    item.what_happened = d.digest;
    item.needs_confirmation = d.confirm_prompt;
    item.text = d.confirm_prompt ? d.digest + " " + *d.confirm_prompt : d.digest;
    item.source = d.source;
    item.resolved = !d.confirm_prompt;
    item.created_at = util::local_timestamp_iso();
    item.timestamp_ms = now_ms();
    push_feed_item(*state.assistant_feed, item);
    // Taken after the push so that the page's snapshot reflects the new item.
    AssistantFeedSnapshot snapshot = assistant_feed_snapshot(*state.assistant_feed, turn.settings, turn.characters);
    (void)emit_assistant_digest(turn.app, item, std::move(snapshot));

    // Comes last because synthesis and playback can take time, and the page should have the item
    // by then.
    if (d.confirm_prompt) speak_confirmation(turn, *d.confirm_prompt, language);
}

// Takes the turn by value and moves it into the job, so the caller's data need not outlive the
// call. The awaiting coroutine resumes once the whole turn, speech included, is done.
boost::asio::awaitable<void> assistant_agent_digest_turn(runtime::Runtime& runtime, AgentDigestTurn turn) {
    auto job = [turn = std::move(turn)] {
        try {
            agent_digest_turn_blocking(turn);
        } catch (const runtime::ShuttingDown&) {
            // Passed on so that a shutdown reaches the awaiting coroutine instead of ending in the
            // catch-all.
            throw;
        } catch (...) {
            // Nothing is reported: the feed simply gets no item.
        }
    };
    co_await runtime::run_blocking(runtime, std::move(job));
}

}  // namespace vantrel::assistant
