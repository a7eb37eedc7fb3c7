/*
 * Turns voice requests into calls of the voice layer and their results into JSON replies. All
 * handlers but the voice listing follow one path: the decoded arguments go to a single voice
 * function, its error is returned as it came, and a success is written out as JSON. Handlers that
 * store a new clock configuration put it in the reply, which saves the caller a second read.
 * register_voice ties the command names and argument names to the handlers.
 */
#include "app/commands/voice.hpp"

#include "app/dispatcher.hpp"
#include "app/voice/auditions.hpp"
#include "app/voice/clip_uploads.hpp"
#include "app/voice/completion_voice.hpp"
#include "speech/voice_system.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {
namespace {

using OptionalText = std::optional<std::string>;

// to_json fills an object passed by reference; this wrapper gives the object back, so a reply
// member can be set in one expression.
util::OrderedJson config_json(const settings::DeviceConfigV1& config) {
    util::OrderedJson j;
    settings::to_json(j, config);
    return j;
}

// {"ok", "via", "lang", "voice_used", "text_used", "adpcm_bytes", "duration_ms",
// "detail", "played_on_mac", "played_on_clock", "device_config"}.
CommandOutcome synthesize_and_push_poetic_voice(const CommandContext& ctx, std::string lang, std::string custom_text,
                                                std::optional<bool> preview_on_mac, std::optional<bool> test_on_clock) {
    // A flag left out counts as false: no preview on this machine and no test on the clock unless
    // the caller asks for it.
    VANTREL_TRY(voice::PoeticVoicePush pushed,
                voice::push_poetic_voice(*ctx.state, ctx.app, lang, custom_text, preview_on_mac.value_or(false),
                                         test_on_clock.value_or(false)));
    const state::CompletionVoiceSync& made = pushed.made;
    util::OrderedJson reply;
    // ok is true when the voice went out by some route or was at least played here. With no route
    // and no playback the reply has ok false and via "local-cache"; with no route but a played
    // preview it has ok true and the same via. A caller who wants to know about the route must
    // therefore look at via, not at ok.
    reply["ok"] = made.via.has_value() || pushed.played_on_mac;
    reply["via"] = made.via.value_or("local-cache");
    reply["lang"] = made.lang;
    reply["voice_used"] = made.voice_used;
    reply["text_used"] = made.text_used;
    // Only the size is answered; the clip's bytes stay out of the reply.
    reply["adpcm_bytes"] = made.adpcm.size();
    reply["duration_ms"] = made.duration_ms;
    reply["detail"] = made.detail;
    reply["played_on_mac"] = pushed.played_on_mac;
    reply["played_on_clock"] = pushed.played_on_clock;
    reply["device_config"] = config_json(pushed.stored);
    return util::dump_json(reply);
}

CommandOutcome device_upload_signature_sound(const CommandContext& ctx, std::string adpcm_b64,
                                             std::optional<bool> activate) {
    // activate is handed on still optional, so the upload can tell a flag left out from an
    // explicit false. A value_or here would lose that difference.
    VANTREL_TRY(voice::SignatureUpload uploaded, voice::upload_signature_clip(*ctx.state, ctx.app, adpcm_b64, activate));
    util::OrderedJson reply;
    // Constant, unlike in synthesize_and_push_poetic_voice: a failed upload has already left as an
    // error above.
    reply["ok"] = true;
    reply["via"] = uploaded.result.via;
    reply["detail"] = uploaded.result.detail;
    reply["adpcm_bytes"] = uploaded.bytes;
    reply["device_config"] = config_json(uploaded.stored);
    return util::dump_json(reply);
}

CommandOutcome device_upload_custom_voice(const CommandContext& ctx, std::string adpcm_b64, OptionalText voice_lang,
                                          OptionalText poetic_text) {
    VANTREL_TRY(voice::CustomVoiceUpload uploaded,
                voice::upload_custom_voice_clip(*ctx.state, ctx.app, adpcm_b64, voice_lang, poetic_text));
    util::OrderedJson reply;
    reply["ok"] = true;
    reply["via"] = uploaded.result.via;
    reply["detail"] = uploaded.result.detail;
    // Language and text are taken from the upload's result, because the arguments may have been
    // left out and could then not be echoed.
    reply["voice_lang"] = uploaded.lang;
    reply["poetic_text"] = uploaded.text;
    reply["adpcm_bytes"] = uploaded.bytes;
    // Worked out from the same byte count that adpcm_bytes answers, so the two members cannot
    // disagree.
    reply["duration_ms"] = voice::clip_duration_ms(uploaded.bytes);
    reply["device_config"] = config_json(uploaded.stored);
    return util::dump_json(reply);
}

CommandOutcome audition_voice_sample(const CommandContext& ctx, std::string mode, std::string locale,
                                     OptionalText system_voice_name, OptionalText tts_voice_id,
                                     OptionalText tts_provider_id, std::optional<std::uint8_t> volume_pct) {
    // The fields are filled by position. The last three texts share one type, so a new field order
    // in VoiceSample would cross voice and provider without a compile error. The parameters are
    // moved from and must not be read after this.
    const voice::VoiceSample sample{std::move(mode),         std::move(locale),          std::move(system_voice_name),
                                    std::move(tts_voice_id), std::move(tts_provider_id), volume_pct};
    VANTREL_TRY(speech::VoicePreviewResult result, voice::audition_voice_sample(*ctx.state, sample));
    return util::dump_json(speech::voice_preview_reply(result));
}

// {"provider_used", "via", "voice_used"}.
CommandOutcome audition_cloud_voice_on_clock(const CommandContext& ctx, std::string tts_voice_id,
                                             std::string tts_provider_id, std::string locale) {
    // Voice id and provider are required here, while audition_voice_sample lets both be left out.
    VANTREL_TRY(voice::CloudVoiceAudition heard,
                voice::audition_cloud_voice_on_clock(*ctx.state, ctx.app, tts_voice_id, tts_provider_id, locale));
    util::OrderedJson reply;
    reply["provider_used"] = heard.provider_used;
    reply["via"] = heard.via;
    reply["voice_used"] = heard.voice_used;
    return util::dump_json(reply);
}

// The engine's label as a JSON text.
CommandOutcome preview_character_voice(const CommandContext& ctx, std::string text, std::string tts_voice,
                                       std::uint32_t tts_rate) {
    VANTREL_TRY(std::string engine, voice::preview_character_voice(*ctx.state, ctx.app, text, tts_voice, tts_rate));
    // Wrapping the label in Json adds the quotes and escapes; the bare string would not be valid
    // JSON text.
    return util::dump_json(util::Json(engine));
}

// The installed system voices, in listing order, each {"name", "locale", "sample"}.
CommandOutcome list_macos_system_voices(const CommandContext&) {
    // Made an array at once, so that a machine without voices answers [] and not null.
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& v : speech::installed_macos_voices()) {
        util::OrderedJson entry;
        entry["name"] = v.name;
        entry["locale"] = v.locale;
        entry["sample"] = v.sample;
        list.push_back(std::move(entry));
    }
    return util::dump_json(list);
}

}  // namespace

void register_voice(CommandTable& table) {
    // Commands that make, send or play audio are asynchronous, since their handlers return only
    // when the voice layer has a result.
    constexpr auto async = CommandKind::asynchronous;
    using Text = Arg<std::string>;
    using MaybeText = OptionalArg<std::string>;
    // The descriptors stand in the order of the handler's parameters: customText fills
    // custom_text, previewOnMac fills preview_on_mac. Swapping two of the same type still compiles
    // and crosses their values.
    table.add(command("synthesize_and_push_poetic_voice", async, synthesize_and_push_poetic_voice, Text{"lang"},
                      Text{"customText"}, OptionalArg<bool>{"previewOnMac"}, OptionalArg<bool>{"testOnClock"}));
    table.add(command("device_upload_signature_sound", async, device_upload_signature_sound, Text{"adpcmB64"},
                      OptionalArg<bool>{"activate"}));
    table.add(command("device_upload_custom_voice", async, device_upload_custom_voice, Text{"adpcmB64"},
                      MaybeText{"voiceLang"}, MaybeText{"poeticText"}));
    table.add(command("audition_voice_sample", async, audition_voice_sample, Text{"mode"}, Text{"locale"},
                      MaybeText{"systemVoiceName"}, MaybeText{"ttsVoiceId"}, MaybeText{"ttsProviderId"},
                      OptionalArg<std::uint8_t>{"volumePct"}));
    table.add(command("audition_cloud_voice_on_clock", async, audition_cloud_voice_on_clock, Text{"ttsVoiceId"},
                      Text{"ttsProviderId"}, Text{"locale"}));
    table.add(command("preview_character_voice", async, preview_character_voice, Text{"text"}, Text{"ttsVoice"},
                      Arg<std::uint32_t>{"ttsRate"}));
    // Immediate: the list is read once per process and copied afterwards.
    table.add(command("list_macos_system_voices", CommandKind::immediate, list_macos_system_voices));
}

}  // namespace vantrel::app::commands
