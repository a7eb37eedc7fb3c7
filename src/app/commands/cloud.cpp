/*
 * Gives the page its commands for the cloud account, the account's clocks and cloud voice. A
 * handler gathers its decoded arguments, calls the matching function in the cloud namespace with
 * the shared state, and passes the result and an encoder to a common helper that yields either
 * JSON text or the error. A few operations return a plain value instead of a result, and these are
 * encoded directly. Registration at the end ties wire names and argument names to the handlers, by
 * position.
 */
#include "app/commands/cloud.hpp"

#include "app/cloud/account.hpp"
#include "app/cloud/clock.hpp"
#include "app/cloud/devices.hpp"
#include "app/cloud/services.hpp"
#include "app/cloud/sign_in.hpp"
#include "app/cloud/voice.hpp"
#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "platform/local_playback.hpp"

namespace vantrel::app::commands {
namespace {

namespace cc = cloud_client;
using OptionalText = std::optional<std::string>;

// The value's JSON by `encode`, or the failure's message.
template <class T, class Encode>
CommandOutcome reply(Result<T> result, Encode encode) {
    // The encoder runs only on success, so encoders need no case for a failed result.
    if (!result) return std::move(result).error();
    return encode(*result);
}

// Gives the sign-in and refresh commands one shared encoder, so the page can read their answers
// the same way.
std::string account_json(const cc::CloudAccountSnapshot& snapshot) { return cc::cloud_account_snapshot_json(snapshot); }

// ---- the account ----

CommandOutcome cloud_login_demo(const CommandContext& ctx) {
    // Handlers pass ctx.runtime only to operations that take it; others, such as the studio
    // request, get just the state and ctx.app.
    return reply(cloud::login_demo(*ctx.state, ctx.app, ctx.runtime), account_json);
}

CommandOutcome cloud_login_email(const CommandContext& ctx, std::string email, std::string password) {
    return reply(cloud::login_email(*ctx.state, ctx.app, ctx.runtime, email, password), account_json);
}

// Sign-out gives a snapshot, not a result, so the page gets an account picture and no error from
// this command.
CommandOutcome cloud_logout(const CommandContext& ctx) {
    return account_json(cloud::logout(*ctx.state, ctx.app, ctx.runtime));
}

// Answers the voucher reply, not the account snapshot that the sign-in commands give.
CommandOutcome cloud_redeem_code(const CommandContext& ctx, std::string code) {
    return reply(cloud::redeem_code(*ctx.state, ctx.app, ctx.runtime, code), cc::voucher_reply_json);
}

CommandOutcome cloud_refresh_account(const CommandContext& ctx) {
    return reply(cloud::refresh_account(*ctx.state, ctx.app, ctx.runtime), account_json);
}

// Only the display name may be missing; it stays an empty optional so that no name differs from a
// blank one.
CommandOutcome cloud_register_email(const CommandContext& ctx, std::string email, std::string password,
                                    OptionalText display_name) {
    return reply(cloud::register_email(*ctx.state, ctx.app, ctx.runtime, email, password, display_name),
                 account_json);
}

// The answer is a bare text, wrapped in a JSON value before dumping so that it is quoted and
// escaped: sent becomes "sent". Returning the raw string would not be valid JSON.
CommandOutcome cloud_send_email_code(const CommandContext& ctx, std::string email) {
    return reply(cloud::send_email_code(*ctx.state, email),
                 [](const std::string& sent) { return util::dump_json(util::Json(sent)); });
}

// Answers with the same account snapshot as the e-mail sign-in, so the page needs no separate
// handling for the browser way.
CommandOutcome cloud_start_browser_login(const CommandContext& ctx) {
    return reply(cloud::browser_login(*ctx.state, ctx.app, ctx.runtime), account_json);
}

// The reply is passed through as the JSON value it is, with no typed record in between.
CommandOutcome cloud_studio_request_cmd(const CommandContext& ctx, cc::CloudStudioRequest req) {
    return reply(cloud::studio_request(*ctx.state, ctx.app, req),
                 [](const util::Json& answer) { return util::dump_json(answer); });
}

CommandOutcome cloud_verify_email_code(const CommandContext& ctx, std::string email, std::string code) {
    return reply(cloud::verify_email_code(*ctx.state, ctx.app, ctx.runtime, email, code), account_json);
}

// The catalogue comes back as a plain value, so a failed fetch can't be told from this command's
// outcome alone.
CommandOutcome fetch_cloud_providers(const CommandContext& ctx) {
    return util::dump_json(cc::write_cloud_provider_catalog(cloud::fetch_providers(*ctx.state)));
}

// ---- the account's clocks ----

CommandOutcome cloud_bind_connected_clock(const CommandContext& ctx, OptionalText nickname, OptionalText avatar_id,
                                          OptionalText expected_device_mac) {
    // Filled by position from three texts of one type, so the order here must follow the members
    // of BindRequest. The moves leave the parameters unusable afterwards.
    const cloud::BindRequest request{std::move(nickname), std::move(avatar_id), std::move(expected_device_mac)};
    return reply(cloud::bind_connected_clock(*ctx.state, ctx.app, ctx.runtime, request),
                 [](const cc::CloudBindResult& bound) { return util::dump_json(cc::write_cloud_bind_result(bound)); });
}

// Not finding a MAC is a normal answer, not an error: mac is then null, and source is still given.
// The page must therefore test mac before using it.
CommandOutcome cloud_detect_connected_mac(const CommandContext& ctx) {
    // Works from a snapshot, so mac and source come from the same moment even if the clock's state
    // changes meanwhile.
    const cloud::ConnectedClockMac found = cloud::connected_clock_mac(ctx.state->device_state.snapshot());
    util::OrderedJson out = util::OrderedJson::object();
    out["mac"] = found.mac ? util::OrderedJson(*found.mac) : util::OrderedJson(nullptr);
    out["source"] = found.source;
    return util::dump_json(out);
}

CommandOutcome cloud_update_device_profile(const CommandContext& ctx, std::string device_id, OptionalText nickname,
                                           OptionalText avatar_id, OptionalText system_prompt, OptionalText tts_voice,
                                           OptionalText language, OptionalText prompt_key, OptionalText voice_key,
                                           OptionalText lang_key) {
    // Nine values placed by position, eight of them optional texts, so the compiler won't notice
    // two that are swapped. A field the page left out stays an empty optional, which keeps "not
    // given" distinct from an empty text.
    const cc::CloudDeviceProfileUpdate update{std::move(device_id),  std::move(nickname),   std::move(avatar_id),
                                              std::move(system_prompt), std::move(tts_voice), std::move(language),
                                              std::move(prompt_key), std::move(voice_key), std::move(lang_key)};
    return reply(cloud::update_device_profile(*ctx.state, ctx.app, ctx.runtime, update),
                 [](const cc::CloudDevice& device) { return util::dump_json(cc::write_cloud_device(device)); });
}

// ---- cloud voice ----

CommandOutcome create_realtime_session_cmd(const CommandContext& ctx) {
    // Takes no arguments from the page; the ticket is made from the stored state alone.
    return reply(cloud::create_realtime_session(*ctx.state, ctx.app),
                 [](const cc::RealtimeTicket& ticket) { return util::dump_json(cc::write_realtime_ticket(ticket)); });
}

// Like the providers catalogue, this has no error path: whatever the fetch gives is written out.
CommandOutcome fetch_remote_agent_modes_cmd(const CommandContext& ctx) {
    return util::dump_json(cc::write_remote_agent_modes_reply(cloud::fetch_remote_agent_modes(*ctx.state)));
}

CommandOutcome run_cloud_remote_agent_cmd(const CommandContext& ctx, std::string mode, std::string prompt,
                                          OptionalText target_device_id, OptionalText target_lang,
                                          OptionalText voice_a, OptionalText voice_b,
                                          OptionalText audio_output_mode) {
    // The order must match the members of RemoteAgentRunArgs: mode and prompt first, then the five
    // optional texts. voice_a and voice_b are neighbours of the same type and easily swapped
    // unnoticed.
    const cc::RemoteAgentRunArgs args{std::move(mode),    std::move(prompt),  std::move(target_device_id),
                                      std::move(target_lang), std::move(voice_a), std::move(voice_b),
                                      std::move(audio_output_mode)};
    return reply(cloud::run_remote_agent(*ctx.state, ctx.app, args), [](const cc::RemoteAgentRunResult& result) {
        return util::dump_json(cc::write_remote_agent_run_result(result));
    });
}

// The mode is required, while an omitted device id is passed on as empty for the callee to deal
// with.
CommandOutcome start_agora_rtc_agent_cmd(const CommandContext& ctx, std::string mode, OptionalText device_id) {
    return reply(cloud::start_rtc_agent(*ctx.state, ctx.app, mode, device_id), [](const cc::RtcChannelTicket& ticket) {
        return util::dump_json(cc::write_rtc_channel_ticket(ticket));
    });
}

// The session to stop is named by the page; this handler does not look for a running one itself.
CommandOutcome stop_agora_rtc_agent_cmd(const CommandContext& ctx, std::string session_id) {
    return reply(cloud::stop_rtc_agent(*ctx.state, ctx.app, session_id), [](const cc::RtcChannelStopReply& stopped) {
        return util::dump_json(cc::write_rtc_channel_stop_reply(stopped));
    });
}

// Stops only playback on this machine. It sends nothing to the cloud, so a running agent session
// has to be ended by its own stop command.
CommandOutcome stop_remote_agent_audio_cmd(const CommandContext&) {
    platform::stop_local_playback();
    return json_null();
}

}  // namespace

// Descriptors pair with handler parameters by position, while their names are the keys the page
// sends. Renaming a C++ parameter is therefore harmless, but changing a descriptor's name breaks
// the page's call.
void register_cloud(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    using Text = Arg<std::string>;
    using MaybeText = OptionalArg<std::string>;

    table.add(command("cloud_login_demo", async, cloud_login_demo));
    table.add(command("cloud_login_email", async, cloud_login_email, Text{"email"}, Text{"password"}));
    table.add(command("cloud_logout", async, cloud_logout));
    table.add(command("cloud_redeem_code", async, cloud_redeem_code, Text{"code"}));
    table.add(command("cloud_refresh_account", async, cloud_refresh_account));
    table.add(command("cloud_register_email", async, cloud_register_email, Text{"email"}, Text{"password"},
                      MaybeText{"displayName"}));
    table.add(command("cloud_send_email_code", async, cloud_send_email_code, Text{"email"}));
    table.add(command("cloud_start_browser_login", async, cloud_start_browser_login));
    // The request arrives as one record under req; its reader turns the JSON into the typed
    // request before the handler runs.
    table.add(command("cloud_studio_request_cmd", async, cloud_studio_request_cmd,
                      RecordArg<cc::CloudStudioRequest>{"req", "CloudStudioRequest", cc::read_cloud_studio_request}));
    table.add(command("cloud_verify_email_code", async, cloud_verify_email_code, Text{"email"}, Text{"code"}));
    table.add(command("fetch_cloud_providers", async, fetch_cloud_providers));

    // All three are optional, so the page may send this command with no arguments at all.
    table.add(command("cloud_bind_connected_clock", async, cloud_bind_connected_clock, MaybeText{"nickname"},
                      MaybeText{"avatarId"}, MaybeText{"expectedDeviceMac"}));
    // Asynchronous: finding the MAC may walk the USB device tree in sysfs.
    table.add(command("cloud_detect_connected_mac", async, cloud_detect_connected_mac));
    // Three lists must agree in order: these descriptors, the handler's parameters and the members
    // of CloudDeviceProfileUpdate. For example, voiceKey is eighth here, lands in the eighth
    // parameter after ctx and fills the eighth member. A new field has to be added at the same
    // place in each.
    table.add(command("cloud_update_device_profile", async, cloud_update_device_profile, Text{"deviceId"},
                      MaybeText{"nickname"}, MaybeText{"avatarId"}, MaybeText{"systemPrompt"}, MaybeText{"ttsVoice"},
                      MaybeText{"language"}, MaybeText{"promptKey"}, MaybeText{"voiceKey"}, MaybeText{"langKey"}));

    table.add(command("create_realtime_session_cmd", async, create_realtime_session_cmd));
    table.add(command("fetch_remote_agent_modes_cmd", async, fetch_remote_agent_modes_cmd));
    // Same rule as for the device profile: the seven descriptors follow the handler's parameters,
    // which follow the members of the argument struct.
    table.add(command("run_cloud_remote_agent_cmd", async, run_cloud_remote_agent_cmd, Text{"mode"}, Text{"prompt"},
                      MaybeText{"targetDeviceId"}, MaybeText{"targetLang"}, MaybeText{"voiceA"}, MaybeText{"voiceB"},
                      MaybeText{"audioOutputMode"}));
    table.add(command("start_agora_rtc_agent_cmd", async, start_agora_rtc_agent_cmd, Text{"mode"},
                      MaybeText{"deviceId"}));
    table.add(command("stop_agora_rtc_agent_cmd", async, stop_agora_rtc_agent_cmd, Text{"sessionId"}));
    // The one immediate command among these: it only stops local playback and waits for no server
    // reply.
    table.add(command("stop_remote_agent_audio_cmd", CommandKind::immediate, stop_remote_agent_audio_cmd));
}

}  // namespace vantrel::app::commands
