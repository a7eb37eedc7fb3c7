/*
 * Uploads signature sounds, custom voices, the avatar picture and rich cards to the clock. Over
 * USB an upload is a run of JSON requests inside one transaction: a begin that announces the size,
 * chunks with their offsets, and a commit; a short sound first tries a single request. Sound
 * uploads stop at an explicit refusal, while pictures mostly stop only when a request itself
 * fails. The two sound entries check the size first and then let usb_then_lan choose between USB
 * and one HTTP post of the same bytes. The avatar and card functions here use USB only.
 */
#include "transport/ops/uploads/uploads.hpp"

#include <algorithm>
#include <optional>

#include "settings/language.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

namespace {

// The USB waits below apply to one request each, not to a whole upload. A sound of ten chunks is
// allowed 1200 + 10 x 1200 + 1600 = 14800 ms for its begin, chunks and commit.
constexpr std::int64_t kSingleShotWaitMs = 1500;
constexpr std::int64_t kBeginWaitMs = 1200;
constexpr std::int64_t kChunkWaitMs = 1200;
constexpr std::int64_t kSoundCommitWaitMs = 1600;
constexpr std::int64_t kPictureCommitWaitMs = 1500;
constexpr std::int64_t kNotifyWaitMs = 500;
// Longer than the USB waits because one HTTP request carries the whole sound.
constexpr std::int64_t kSignatureLanTimeoutMs = 4000;
constexpr std::int64_t kCustomVoiceLanTimeoutMs = 5000;
constexpr std::uint32_t kSoundSampleRate = 16000;
// The avatar's LAN headers spell the same side as the text "88", so the two must be changed
// together.
constexpr std::uint32_t kAvatarSide = 88;

// One request of an upload: re-probes the open port, then one exchange.
// Uploads never wait for a configuration.
Result<Json> upload_step(const ClockLinkContext& ctx, std::string_view port, const Json& request,
                         std::int64_t wait_ms) {
    // A reply that says not ok is still a value here. Whether it ends the upload is the caller's
    // choice: checked_step turns it into an error, and the picture uploads let it pass.
    VANTREL_TRY(usb::UsbMcpReply reply, usb::usb_mcp_transaction(ctx, port, request, wait_ms, false));
    return std::move(reply.reply);
}

// A step whose explicit refusal ends the upload.
Result<Json> checked_step(const ClockLinkContext& ctx, std::string_view port, const Json& request,
                          std::int64_t wait_ms, std::string_view refused_text) {
    VANTREL_TRY(Json reply, upload_step(ctx, port, request, wait_ms));
    if (reply_says_not_ok(reply)) return clock_refusal_error(reply, refused_text);
    return reply;
}

// Makes no copy, so the result is valid only as long as the bytes are.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Sends each `chunk_size` piece with its offset. With `refused_text` every
// reply is checked; without it (pictures) only a transport failure ends it.
Status send_chunks(const ClockLinkContext& ctx, std::string_view port, std::span<const std::uint8_t> content,
                   std::size_t chunk_size, std::string_view action, std::optional<std::string_view> refused_text) {
    // With a chunk_size of 384, 1000 bytes go out at offsets 0, 384 and 768, the last piece
    // holding 232. Each request is finished before the next is sent, so the offsets go out in
    // rising order. Empty content sends nothing and succeeds. chunk_size must not be zero, or the
    // loop would never advance.
    for (std::size_t offset = 0; offset < content.size(); offset += chunk_size) {
        const auto piece = content.subspan(offset, std::min(chunk_size, content.size() - offset));
        const Json chunk{{"action", action}, {"offset", offset}, {"data", util::base64_encode(piece)}};
        if (refused_text) VANTREL_TRY_STATUS(checked_step(ctx, port, chunk, kChunkWaitMs, *refused_text));
        else VANTREL_TRY_STATUS(upload_step(ctx, port, chunk, kChunkWaitMs));
    }
    return {};
}

// What differs between the two sound kinds.
struct SoundUpload {
    // Carries the whole sound in one request, so usb_sound_upload sends it only when the content
    // fits in one chunk.
    Json single_shot;
    std::string single_refused;
    std::string single_detail;
    Json begin;
    std::string begin_refused;
    // Only a name, unlike the ready requests around it, because send_chunks builds a new request
    // for each piece.
    std::string chunk_action;
    std::string chunk_refused;
    Json commit;
    std::string commit_refused;
    std::string chunked_detail;
};

// Chooses between the single request and the begin, chunk and commit run. Content of exactly
// kSoundChunkBytes still tries the single request; one byte more goes straight to the begin.
Result<ClockCommandResult> usb_sound_upload(const ClockLinkContext& ctx, std::string_view port,
                                            std::span<const std::uint8_t> content, const SoundUpload& kind) {
    return usb::run_usb_transaction(ctx, [&]() -> Result<ClockCommandResult> {
        if (content.size() <= kSoundChunkBytes) {
            // Firmware without the single-shot action says so; the chunked
            // form follows. Any other failure is the upload's failure.
            auto reply = upload_step(ctx, port, kind.single_shot, kSingleShotWaitMs);
            // Firmware can turn down the single request in two ways: as an error carrying the
            // clock's own text, or as a reply that says not ok. Both are tested, and only an
            // unsupported action falls through to the begin below.
            if (!reply) {
                // No clock text means the failure did not come from the clock's answer, so it is
                // returned as it is. The text is lowered before the search, so "Unknown action"
                // and "unknown action" both lead to the chunked form.
                const auto clock_text = usb::clock_rejection_text(reply.error());
                if (!clock_text || util::ascii_lower(*clock_text).find("unknown") == std::string::npos)
                    return std::move(reply).error();
            } else if (reply_says_not_ok(*reply)) {
                // Any other refusal ends the upload here, because the clock knew the action and
                // turned down this sound.
                if (!reply_is_unsupported_action(*reply)) return clock_refusal_error(*reply, kind.single_refused);
            } else {
                return ClockCommandResult{true, "usb", kind.single_detail, std::move(reply).value()};
            }
        }
        // Reached by long sounds, and by short ones whose single request was unsupported; those
        // then go out as one chunk at offset 0. Each step must be accepted before the next is
        // sent.
        VANTREL_TRY_STATUS(checked_step(ctx, port, kind.begin, kBeginWaitMs, kind.begin_refused));
        VANTREL_TRY_STATUS(send_chunks(ctx, port, content, kSoundChunkBytes, kind.chunk_action, kind.chunk_refused));
        VANTREL_TRY(Json committed, checked_step(ctx, port, kind.commit, kSoundCommitWaitMs, kind.commit_refused));
        return ClockCommandResult{true, "usb", kind.chunked_detail, std::move(committed)};
    });
}

// The lower bound 4 is fixed in the text and not taken from the callers' minimum constants, so a
// change to those needs a change here.
Error size_error(std::string_view what, std::size_t size, std::size_t limit) {
    return make_error("Invalid " + std::string(what) + " ADPCM size: " + std::to_string(size) + " B (allowed 4..=" +
                      std::to_string(limit) + " B)");
}

// The LAN leg of the sound entries: the clock client's error as is, and a
// reply that says "ok": false refused as the USB leg's steps are.
Result<ClockCommandResult> post_sound(const ClockLinkContext& ctx, const ClockRoute& route, std::string_view path,
                                      std::span<const std::uint8_t> content,
                                      const std::vector<util::HttpHeader>& headers, std::int64_t timeout_ms,
                                      std::string detail) {
    VANTREL_TRY(Json reply, lan::post_clock_bytes(ctx, route, path, as_text(content), headers, timeout_ms));
    if (reply_says_not_ok(reply)) return clock_refusal_error(reply, "device_returned_error");
    return ClockCommandResult{true, "http", std::move(detail), std::move(reply)};
}

// Tabs and other control characters except CR and LF pass this test, which is why the caller also
// asks http_header_text_ok.
bool is_plain_ascii_line(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Without the cast, a byte such as 0xE5 would be negative where char is signed and would
        // pass the comparison with 0x80.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && c != '\n' && c != '\r';
    });
}

}  // namespace

// Prepares the requests and texts for usb_sound_upload. The size limits are not checked here;
// upload_signature_sound does that before it calls, and a direct caller has to do it too.
Result<ClockCommandResult> usb_signature_sound_upload(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                                      std::span<const std::uint8_t> adpcm, bool activate) {
    const std::string size = std::to_string(adpcm.size());
    SoundUpload kind;
    // Stands for the begin, the only chunk and the commit at once: offset 0, a total equal to the
    // data's length, and commit set to true.
    kind.single_shot = Json{{"action", "sig_sound_upload"}, {"offset", 0}, {"total_bytes", adpcm.size()},
                            {"data", util::base64_encode(adpcm)}, {"commit", true}, {"activate", activate}};
    kind.single_refused = "sig_sound_upload_failed";
    kind.single_detail = "USB sig_sound_upload OK (" + size + " B)";
    kind.begin = Json{{"action", "sig_sound_begin"}, {"total_bytes", adpcm.size()},
                      {"sample_rate", kSoundSampleRate}, {"activate", activate}};
    kind.begin_refused = "sig_sound_begin_failed";
    kind.chunk_action = "sig_sound_chunk";
    kind.chunk_refused = "sig_sound_chunk_failed";
    // `activate` is sent in the commit as well as in the begin, so both must be built from the
    // same value.
    kind.commit = Json{{"action", "sig_sound_commit"}, {"activate", activate}};
    kind.commit_refused = "sig_sound_commit_failed";
    kind.chunked_detail = "USB sig_sound_begin/chunk/commit OK (" + size + " B)";
    return usb_sound_upload(ctx, preferred_port, adpcm, kind);
}

// Sends the language and the text as given. upload_custom_voice normalizes the one and shortens
// the other first; a direct caller must do so itself.
Result<ClockCommandResult> usb_custom_voice_upload(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                                   std::span<const std::uint8_t> adpcm, std::string_view voice_lang,
                                                   std::string_view poetic_text) {
    const std::string size = std::to_string(adpcm.size());
    const std::string lang(voice_lang);
    SoundUpload kind;
    kind.single_shot = Json{{"action", "custom_voice_upload"}, {"voice_lang", lang}, {"offset", 0},
                            {"total_bytes", adpcm.size()}, {"data", util::base64_encode(adpcm)}, {"commit", true}};
    kind.single_refused = "custom_voice_upload_failed";
    kind.single_detail = "USB custom_voice_upload (" + lang + ") OK (" + size + " B)";
    // The text and the language are given again in the commit, and the two requests must agree.
    kind.begin = Json{{"action", "custom_voice_begin"}, {"voice_lang", lang}, {"poetic_text", std::string(poetic_text)},
                      {"total_bytes", adpcm.size()}, {"sample_rate", kSoundSampleRate}};
    kind.begin_refused = "custom_voice_begin_failed";
    kind.chunk_action = "custom_voice_chunk";
    kind.chunk_refused = "custom_voice_chunk_failed";
    kind.commit = Json{{"action", "custom_voice_commit"}, {"voice_lang", lang},
                       {"poetic_text", std::string(poetic_text)}};
    kind.commit_refused = "custom_voice_commit_failed";
    kind.chunked_detail = "USB custom_voice_begin/chunk/commit (" + lang + ") OK (" + size + " B)";
    return usb_sound_upload(ctx, preferred_port, adpcm, kind);
}

Result<ClockCommandResult> upload_signature_sound(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  std::span<const std::uint8_t> adpcm, bool activate) {
    // Both limits are inclusive. The check comes before the route is looked at, so a sound of the
    // wrong size causes no traffic on either leg.
    if (adpcm.size() < kSignatureSoundMinBytes || adpcm.size() > kSignatureSoundMaxBytes)
        return size_error("signature", adpcm.size(), kSignatureSoundMaxBytes);
    return usb_then_lan(
        route, "usb_sig_sound_join_err: ",
        [&] { return usb_signature_sound_upload(ctx, route.preferred_port, adpcm, activate); },
        [&] {
            // The HTTP body is the bare ADPCM data, so the activate flag and the codec have to
            // travel as headers.
            const std::vector<util::HttpHeader> headers{{"X-Activate", activate ? "true" : "false"},
                                                        {"X-Audio-Codec", "ima-adpcm"}};
            return post_sound(ctx, route, "/api/v1/device/signature-sound", adpcm, headers,
                              kSignatureLanTimeoutMs,
                              "HTTP signature-sound uploaded (" + std::to_string(adpcm.size()) + " B)");
        });
}

Result<ClockCommandResult> upload_custom_voice(const ClockLinkContext& ctx, const ClockRoute& route,
                                               std::span<const std::uint8_t> adpcm, std::string_view voice_lang,
                                               std::string_view poetic_text) {
    if (adpcm.size() < kCustomVoiceMinBytes || adpcm.size() > kCustomVoiceMaxBytes)
        return size_error("custom voice", adpcm.size(), kCustomVoiceMaxBytes);
    // Language and text are prepared once, ahead of both legs, so the clock gets the same values
    // whether USB or the LAN delivers them.
    const std::string lang(settings::normalize_clock_language(voice_lang));
    // The limit counts bytes before encoding. Base64 makes the header about a third longer: 30
    // bytes of text become 40 characters.
    const std::string text = util::trim_to_max_bytes(poetic_text, kPoeticTextMaxBytes);
    return usb_then_lan(
        route, "usb_custom_voice_join_err: ",
        [&] { return usb_custom_voice_upload(ctx, route.preferred_port, adpcm, lang, text); },
        [&] {
            // The Base64 header is always present, even for an empty text, and carries any
            // characters. The plain one is an extra for texts that fit a header as they are.
            std::vector<util::HttpHeader> headers{{"X-Voice-Lang", lang},
                                                  {"X-Audio-Codec", "ima-adpcm"},
                                                  {"X-Poetic-Text-B64", util::base64_encode(text)}};
            // The plain header only for text that cannot break a header line.
            if (!text.empty() && is_plain_ascii_line(text) && util::http_header_text_ok(text))
                headers.push_back({"X-Poetic-Text", text});
            return post_sound(ctx, route, "/api/v1/device/custom-voice", adpcm, headers,
                              kCustomVoiceLanTimeoutMs,
                              "HTTP custom-voice (" + lang + ") uploaded (" + std::to_string(adpcm.size()) + " B)");
        });
}

Result<ClockCommandResult> usb_avatar_upload(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                             std::span<const std::uint8_t> rle, std::string_view avatar_name) {
    return usb::run_usb_transaction(ctx, [&]() -> Result<ClockCommandResult> {
        // The total is announced before any data, so rle_bytes must equal what the chunks add up
        // to; both come from the same span.
        const Json begin{{"action", "avatar_begin"}, {"width", kAvatarSide}, {"height", kAvatarSide},
                         {"rle_bytes", rle.size()}};
        // No reply is looked at, only whether one came: a clock may say no
        // to a step of an avatar it then takes whole.
        VANTREL_TRY_STATUS(upload_step(ctx, preferred_port, begin, kBeginWaitMs));
        VANTREL_TRY_STATUS(send_chunks(ctx, preferred_port, rle, kAvatarChunkBytes, "avatar_chunk", std::nullopt));
        const Json commit{{"action", "avatar_commit"}, {"avatar_name", std::string(avatar_name)}};
        // The commit's reply is handed back in the result, so the caller can still read what the
        // clock said.
        VANTREL_TRY(Json committed, upload_step(ctx, preferred_port, commit, kPictureCommitWaitMs));
        return ClockCommandResult{true, "usb",
                                  "USB 自定义卡通形象已同步 (88×88, " + std::to_string(rle.size()) + " B RLE)",
                                  std::move(committed)};
    });
}

// Pushes a picture card, and falls back to a plain notification when the card cannot be begun.
// Unlike the avatar upload, the reply to the begin is checked, because that is where firmware
// without cards shows itself.
Result<ClockCommandResult> usb_rich_card_push(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                              std::span<const std::uint8_t> rle, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t content_seq,
                                              std::string_view title_fallback) {
    return usb::run_usb_transaction(ctx, [&]() -> Result<ClockCommandResult> {
        // No clock at all is that failure, not a reason to try the notify.
        VANTREL_TRY_STATUS(usb::open_usb_serial_port(ctx, preferred_port));
        // The same content_seq goes into the commit, which ties the two requests to one card.
        const Json begin{{"action", "card_begin"}, {"session_id", "default"}, {"content_seq", content_seq},
                         {"width", width}, {"height", height}, {"rle_bytes", rle.size()}};
        // Kept as a value instead of being returned at once, since a refusal and a failed request
        // both lead to the fallback.
        auto begun = checked_step(ctx, preferred_port, begin, kBeginWaitMs, "card_begin_failed");
        if (!begun) {
            // Firmware without note cards still shows a notification.
            if (!title_fallback.empty()) {
                // Only the title is sent, not the picture. A success is marked "usb-v1-fallback"
                // so that the caller can tell it from a card that was shown.
                const Json notify{{"action", "notify"}, {"message", std::string(title_fallback)}};
                auto noted = checked_step(ctx, preferred_port, notify, kNotifyWaitMs, "notify_failed");
                if (noted)
                    return ClockCommandResult{true, "usb-v1-fallback", "USB 已回退 B64_MCP notify 推送摘要",
                                              std::move(noted).value()};
            }
            // Reached with an empty title or after a failed notification. The text names the begin
            // in both cases, and the notification's own error is dropped.
            return make_error("USB card_begin failed");
        }
        // After the begin, as for avatars, only a transport failure counts.
        VANTREL_TRY_STATUS(send_chunks(ctx, preferred_port, rle, kCardChunkBytes, "card_chunk", std::nullopt));
        const Json commit{{"action", "card_commit"}, {"content_seq", content_seq}};
        VANTREL_TRY(Json committed, upload_step(ctx, preferred_port, commit, kPictureCommitWaitMs));
        return ClockCommandResult{true, "usb", "USB 富卡片已分片上屏 (" + std::to_string(rle.size()) + " B RLE)",
                                  std::move(committed)};
    });
}

}  // namespace vantrel::transport
