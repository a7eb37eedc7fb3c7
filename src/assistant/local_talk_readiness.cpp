/*
 * Decides whether a clock can be reached for local talk over USB or LAN, keeps the pairing key the
 * LAN route needs, and tells the clock whether the desktop can answer. local_talk_status is the
 * reporting path: it stops early on a recent mark, otherwise takes a state from host_state_of and
 * sends it with send_clock_intercom_command. Two slots reached through the context carry state
 * between calls, one for the last report and one for the last local model probe.
 * local_talk_lan_target only reads the pairing key, while load_clock_pairing_key also creates it,
 * so a clock without a stored key gets no LAN route until that has run.
 */
#include "assistant/local_talk_readiness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <openssl/crypto.h>

#include "assistant/openai_key.hpp"
#include "platform/sealed_link_port.hpp"
#include "settings/paths.hpp"
#include "speech/speech_status.hpp"
#include "transport/lan/clock_lan_link.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/lan_link_client.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/firmware/firmware_version.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {

using util::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRejected = "The clock rejected the intercom command";
constexpr std::string_view kParloVariant = "parlo-clock";
constexpr std::string_view kReady = "ready";
constexpr std::string_view kModelUnavailable = "model_unavailable";

// The type is tested before the value is read, so an answer with "ok" missing, 1 or "true" counts
// as a rejection.
bool answer_ok(const Json& answer) {
    if (!answer.is_object()) return false;
    const auto ok = answer.find("ok");
    return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

// The exact length also refuses a key followed by a line end, which would be 65 characters.
// Upper-case digits fail too.
bool is_lower_hex_key(std::string_view text) {
    if (text.size() != kClockPairingKeyChars) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Whole seconds from `then` to `now`, rounded down.
std::int64_t whole_seconds(Clock::time_point then, Clock::time_point now) {
    // Rounding down turns the callers' inclusive limits into strict ones: 2.9 s gives 2 and passes
    // `<= 2`, while 3.0 s gives 3 and does not.
    return std::chrono::floor<std::chrono::seconds>(now - then).count();
}

// Closes on every path.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// write() may take only part of the bytes, so the view shrinks by what was accepted until it is
// empty. An interrupted call is repeated, not treated as an error.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// `exists` is kept apart from `failed` because the caller can then use the key already stored
// under that name.
enum class Publish { done, exists, failed };

// The key goes into a private temporary file first, synced, and is then
// published under its name with link(): the name appears only with the whole
// key in it, so a racing reader never sees a partly written file.
Publish publish_key(const std::filesystem::path& path, std::string_view key) {
    std::array<std::uint8_t, 8> tag{};
    if (!util::fill_random(tag)) return Publish::failed;
    const std::filesystem::path temp =
        path.parent_path() / ("." + path.filename().string() + ".tmp-" + util::hex_lower(tag));
    {
        // O_EXCL makes open fail if the temporary name is already taken, so an existing file is
        // never written into.
        Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) return Publish::failed;
        // The umask can remove bits from the mode given to open(), so fchmod sets it exactly. The
        // sync must come before link(), or a crash could leave the final name on incomplete data.
        if (::fchmod(file.fd, 0600) != 0 || !write_all(file.fd, key) || ::fsync(file.fd) != 0) {
            ::unlink(temp.c_str());
            return Publish::failed;
        }
    }
    // Unlike rename(), link() fails with EEXIST when the name is taken, so a key already in use is
    // never replaced.
    const int linked = ::link(temp.c_str(), path.c_str());
    // Saved at once because the unlink below may overwrite errno.
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return Publish::done;
    return link_errno == EEXIST ? Publish::exists : Publish::failed;
}

std::string_view host_state_of(const LocalTalkStatusContext& ctx, const settings::DesktopSettings& s) {
    switch (s.ai_service.value()) {
        case settings::AiService::openai: {
            // A failed lookup and a missing key both end as model_unavailable.
            const auto has = load_openai_intercom_key(platform::CredentialUnlock::never);
            return has && *has ? kReady : kModelUnavailable;
        }
        case settings::AiService::vantrel:
            return util::trim_unicode(s.cloud_api_token).empty() ? kModelUnavailable : kReady;
        case settings::AiService::local: break;
        case settings::AiService::other: return kModelUnavailable;
    }
    // All three settings are part of the key, so changing any of them makes the cached probe
    // unusable.
    const std::string probe_key = s.ollama_base_url + "|" + s.ollama_model + "|" + s.asr_locale;
    using Outcome = std::optional<std::pair<std::string, std::string>>;
    const auto now = ctx.now();
    // The outer optional says whether a usable entry exists, the inner one whether that probe
    // found a model. A failed probe is therefore reused as well, for just under 10 s.
    std::optional<Outcome> cached = ctx.probe_cache->with([&](std::optional<state::LocalModelProbe>& p) {
        if (p && p->key == probe_key && whole_seconds(p->at, now) <= 9) return std::optional<Outcome>(p->target);
        return std::optional<Outcome>();
    });
    if (!cached) {
        Outcome outcome;
        // The model server is asked only once speech recognition is authorized and available on
        // the device, since without it the outcome stays empty anyway.
        const speech::SpeechStatus speech = speech::speech_status_for_locale(s.asr_locale);
        if (speech.authorized && speech.on_device_available) {
            if (auto target = resolve_local_model(s, ctx.local_model_limits))
                outcome = std::pair(target->base_url, target->model);
        }
        // The clock is read again because the probe can block; the entry's age counts from its
        // end.
        ctx.probe_cache->set(state::LocalModelProbe{probe_key, ctx.now(), outcome});
        cached = outcome;
    }
    return cached->has_value() ? kReady : kModelUnavailable;
}

}  // namespace

Result<transport::ClockCommandResult> send_clock_intercom_command(const Json& command,
                                                                  const transport::LocalTalkTarget& target,
                                                                  const transport::ClockLinkContext& ctx) {
    if (const auto* usb = std::get_if<transport::LocalTalkUsbTarget>(&target)) {
        transport::ClockRoute route;
        route.mode = transport::TransportMode::usb;
        route.preferred_port = usb->port;
        VANTREL_TRY(transport::ClockCommandResult result, transport::send_clock_mcp(ctx, route, command));
        if (!answer_ok(result.data)) return make_error(std::string(kRejected));
        return result;
    }
    const auto& lan = std::get<transport::LocalTalkLanTarget>(target);
    VANTREL_TRY(transport::lan::ClockLanLink link,
                transport::lan::open_clock_lan_link(lan.base_url, lan.pairing_key, lan.challenge,
                                                    ctx.lan_address_policy));
    // The context's session slot is attached only when the target carries the flag copied from the
    // device state.
    if (lan.local_talk_lan_ws) link.ws_slot = ctx.lan_ws_session;
    VANTREL_TRY(std::shared_ptr<util::HttpClient> client, transport::lan::clock_lan_client(ctx));
    VANTREL_TRY(Json answer, transport::lan::clock_lan_ws_exchange(link, *client, command));
    if (!answer_ok(answer)) return make_error(std::string(kRejected));
    return transport::ClockCommandResult{true, "lan", "Clock intercom command accepted", std::move(answer)};
}

// The port must be known because the USB send passes it on as the preferred port. The version
// check gets 1, 0, 5 here and 1, 0, 6 for LAN, so firmware may qualify for one route and not the
// other.
bool clock_supports_usb_local_talk(const transport::DeviceState& s) {
    const std::string_view via = transport::device_via_text(s.via);
    return s.connected && via.size() >= 3 && via.starts_with("usb") && !s.usb_port.empty() &&
           s.fw_variant == kParloVariant && transport::parse_firmware_version(s.fw_version, 1, 0, 5);
}

bool clock_supports_lan_local_talk(const transport::DeviceState& s) {
    return s.connected && s.fw_variant == kParloVariant && transport::parse_firmware_version(s.fw_version, 1, 0, 6);
}

std::optional<transport::LocalTalkLanTarget> local_talk_lan_target(const transport::DeviceState& s,
                                                                   const transport::lan::LanAddressPolicy& policy) {
    if (!clock_supports_lan_local_talk(s) || s.is_ap || !s.local_talk_lan_ready || s.local_talk_lan_challenge.empty())
        return std::nullopt;
    // Dotted-decimal IPv4 only.
    if (!transport::lan::is_ip_literal(s.wifi_ip) || s.wifi_ip.find(':') != std::string::npos) return std::nullopt;
    if (!transport::lan::is_lan_ip_literal(s.wifi_ip, policy)) return std::nullopt;
    // Read last, so the disk is touched only for a clock that passed every other check. No key is
    // created here.
    auto key = read_clock_pairing_key(s.device_mac);
    if (!key) return std::nullopt;
    return transport::LocalTalkLanTarget{platform::sealed_link_base_url(s.wifi_ip), std::move(*key),
                                         s.local_talk_lan_challenge, s.local_talk_lan_ws};
}

// The address is normalised before its colons are dropped, so different accepted spellings of one
// address lead to the same file.
std::optional<std::filesystem::path> clock_pairing_key_path(std::string_view identity) {
    auto mac = transport::normalize_mac_address(identity);
    if (!mac) return std::nullopt;
    std::string digits;
    for (const char c : *mac)
        if (c != ':') digits.push_back(c);
    return settings::app_data_dir() / (std::string(kClockPairingKeyPrefix) + digits);
}

std::optional<std::string> read_clock_pairing_key(std::string_view identity) {
    const auto path = clock_pairing_key_path(identity);
    if (!path) return std::nullopt;
    auto text = util::read_file_bounded(*path, kClockPairingKeyChars);
    if (!text || !is_lower_hex_key(*text)) return std::nullopt;
    return std::move(text).value();
}

Result<std::string> load_clock_pairing_key(std::string_view identity) {
    if (auto existing = read_clock_pairing_key(identity)) return std::move(*existing);
    const auto path = clock_pairing_key_path(identity);
    if (!path) return make_error("Clock identity unavailable");
    // 32 random bytes become 64 hex characters, the length read_clock_pairing_key insists on.
    std::array<std::uint8_t, 32> bytes{};
    if (!util::fill_random(bytes)) return make_error("Local pairing randomness unavailable");
    std::string key = util::hex_lower(bytes);
    // Used because a plain memset on a buffer that is not read again may be optimised away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    switch (publish_key(*path, key)) {
        case Publish::done: return key;
        // Another writer may have published first, so its key is returned and the one made here is
        // discarded. A damaged file also leads here: the second read fails as well, and the file
        // is left untouched.
        case Publish::exists: {
            OPENSSL_cleanse(key.data(), key.size());
            if (auto winner = read_clock_pairing_key(identity)) return std::move(*winner);
            return make_error("The local clock key could not be read");
        }
        case Publish::failed: break;
    }
    OPENSSL_cleanse(key.data(), key.size());
    return make_error("Could not save the local clock key");
}

Result<LocalTalkStatusReport> local_talk_status(const LocalTalkStatusContext& ctx,
                                                const transport::LocalTalkTarget& target, std::string_view key_text,
                                                const settings::DesktopSettings& settings) {
    const auto now = ctx.now();
    const bool recent = ctx.slot->with([&](std::optional<state::LocalTalkStatusMark>& mark) {
        // Both the key text and the age must match, so a different key text is reported at once
        // even within the 3 s.
        return mark && mark->key == key_text && whole_seconds(mark->at, now) <= 2;
    });
    if (recent) return LocalTalkStatusReport{};
    const std::string state(host_state_of(ctx, settings));
    const Json command{{"action", "local_talk_host"}, {"state", state}};
    auto sent = send_clock_intercom_command(command, target, *ctx.link);
    // Marking failed sends too keeps an unresponsive clock from being tried again on every call.
    // The time is taken after the send, so a slow exchange does not use up the interval.
    ctx.slot->set(state::LocalTalkStatusMark{std::string(key_text), ctx.now()});
    if (!sent) return std::move(sent).error();
    return LocalTalkStatusReport{true, state};
}

}  // namespace vantrel::assistant
