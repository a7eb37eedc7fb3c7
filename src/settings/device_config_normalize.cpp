// Normalisation of the clock configuration: every copy that is stored,
// written, emitted or sent passes through apply_device_config, so the clock
// only ever sees values of its own small vocabularies.
#include <algorithm>
#include <array>

#include "settings/builtin_companions.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "util/text.hpp"

namespace vantrel::settings {
namespace {

// Trimmed and ASCII lower-cased: the common first step of the normalisers.
std::string folded(std::string_view text) { return util::ascii_lower(util::trim_unicode(text)); }

bool is_blank(std::string_view s) { return util::trim_unicode(s).empty(); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Exact, case-sensitive search through a fixed word list, so callers fold the text first. The list
// size is part of the type, which lets each caller pass its own array.
template <class T, std::size_t N>
bool one_of(const T& value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// A cut text, or the default when it is blank.
std::string cut_or_default(std::string_view text, std::size_t limit, std::string_view fallback) {
    // The blank test comes before the cut, so a text of spaces takes the default rather than
    // ending up empty.
    if (is_blank(text)) return std::string(fallback);
    return util::trim_to_max_bytes(text, limit);
}

// A text holding twelve hex digits becomes those digits in upper case, without separators. Any
// other text is kept, trimmed and with its ASCII letters raised: "aa:bb:cc:dd:ee:ff" gives
// "AABBCCDDEEFF", while "clock-7" has only three hex digits and gives "CLOCK-7".
std::string normalize_device_id(std::string_view text) {
    if (auto hex = device_id_digits(text)) return std::move(*hex);
    std::string out(util::trim_unicode(text));
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Entries must be lower case with hyphens, because keys are compared after that folding. The list
// is wider than the set of stored codes: several of its spellings end up under one code.
constexpr std::array<std::string_view, 22> kCustomNameKeys = {
    "en",    "zh",    "ja",    "ko",    "es",    "fr",    "de",    "en-us",  "en-gb",   "zh-cn",   "zh-sg",
    "zh-tw", "zh-hk", "zh-mo", "ja-jp", "ko-kr", "es-es", "fr-fr", "de-de", "es-419", "zh-hans", "zh-hant"};

// Rebuilds the map under the clock's own language codes. Entries are visited in the order of their
// original keys, so when two spellings share a code the later one wins: "en" and "en-US" both
// become "en", and the name given for "en-US" stays. An entry whose name is empty after the cut is
// skipped and replaces nothing.
std::map<std::string, std::string> normalize_custom_names(const std::map<std::string, std::string>& names) {
    std::map<std::string, std::string> out;
    for (const auto& [old_key, value] : names) {
        std::string key(util::trim_unicode(old_key));
        std::replace(key.begin(), key.end(), '_', '-');
        key = util::ascii_lower(key);
        // Unknown keys must be dropped here, since normalize_clock_language answers "en" for a tag
        // it does not know and a stray key would overwrite the English name.
        if (!one_of(std::string_view(key), kCustomNameKeys)) continue;
        std::string name = util::trim_to_max_bytes(value, 47);
        if (name.empty()) continue;
        // The unfolded key can be passed on because normalize_clock_language does its own
        // trimming, lower-casing and "_" to "-" replacement.
        out[std::string(normalize_clock_language(old_key))] = std::move(name);
    }
    return out;
}

// Callers name T explicitly so that the literal bounds convert to the field's type. `lo` must not
// exceed `hi`, as std::clamp requires.
template <class T>
T clamp_to(T v, T lo, T hi) {
    return std::clamp(v, lo, hi);
}

}  // namespace

// Gathers the first twelve hex digits in upper case and skips every other character. The result
// has exactly twelve digits or is nullopt; later digits are ignored, so "a1-b2-c3-d4-e5-f6-77"
// gives "A1B2C3D4E5F6".
std::optional<std::string> device_id_digits(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (hex.size() == 12) break;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) hex += c;
        else if (c >= 'a' && c <= 'f') hex += static_cast<char>(c - 'a' + 'A');
    }
    if (hex.size() != 12) return std::nullopt;
    return hex;
}

// Blank and "auto" count as built in, which is how apply_device_config turns an unset system voice
// into a concrete built-in id.
bool is_builtin_voice_id(std::string_view text) {
    const std::string v = folded(text);
    return v.empty() || v == "auto" || starts_with(v, "builtin:") || v == "warm_female" || v == "deep_male" ||
           v == "clear_male" || v == "bright_female";
}

// Always returns one of four full ids; an unknown, blank or "auto" voice becomes the warm female
// one. "BUILTIN: Deep-Male" folds to "builtin: deep-male", loses its eight-character prefix and
// the space, and returns "builtin:deep_male".
std::string normalize_builtin_voice_id(std::string_view text) {
    std::string v = folded(text);
    if (starts_with(v, "builtin:")) v = std::string(util::trim_unicode(std::string_view(v).substr(8)));
    if (v == "deep_male" || v == "deep-male") return "builtin:deep_male";
    if (v == "clear_male" || v == "clear-male") return "builtin:clear_male";
    if (v == "bright_female" || v == "bright-female") return "builtin:bright_female";
    return "builtin:warm_female";
}

// A closed set of four names: anything else, blank included, becomes "double_beep".
std::string normalize_chime_name(std::string_view text) {
    const std::string v = folded(text);
    if (v == "radar_ping" || v == "amber_bell" || v == "cyber_ack") return v;
    return "double_beep";
}

// --- Edge converters of the audio modes

EventSoundMode event_sound_mode_of(std::string_view text, EventSoundMode fallback) {
    // The fallback for unknown words belongs to the caller, because done, confirm and notify
    // events each have a different one.
    const std::string v = folded(text);
    if (v == "off" || v == "mute" || v == "none" || v == "silent") return EventSoundMode::off;
    if (v == "chime" || v == "beep" || v == "signature") return EventSoundMode::chime;
    if (v == "phrase" || v == "poetic" || v == "canned") return EventSoundMode::phrase;
    if (v == "content" || v == "tts" || v == "summary") return EventSoundMode::content;
    if (v == "smart") return EventSoundMode::smart;
    return fallback;
}

// Each text returned here is read back by event_sound_mode_of as the same mode. The switch has no
// default label, so a compiler can warn when a new enumerator is not handled.
std::string_view event_sound_mode_text(EventSoundMode mode) {
    switch (mode) {
        case EventSoundMode::off: return "off";
        case EventSoundMode::chime: return "chime";
        case EventSoundMode::phrase: return "phrase";
        case EventSoundMode::content: return "content";
        case EventSoundMode::smart: break;
    }
    return "smart";
}

// "chime" is a mechanical voice here, though in event_sound_mode_of it names an event mode. Blank
// text would give human, so callers that must tell "not given" apart use sound_mode_member_of.
SoundMode sound_mode_of(std::string_view text) {
    const std::string v = folded(text);
    if (v == "mechanical" || v == "mech" || v == "chime") return SoundMode::mechanical;
    if (v == "cloned" || v == "clone" || v == "vc") return SoundMode::cloned;
    return SoundMode::human;
}

std::string_view sound_mode_text(SoundMode mode) {
    switch (mode) {
        case SoundMode::mechanical: return "mechanical";
        case SoundMode::cloned: return "cloned";
        case SoundMode::human: break;
    }
    return "human";
}

VoiceEngine voice_engine_of(std::string_view text) {
    const std::string v = folded(text);
    if (v == "cloud" || v == "vantrel_cloud") return VoiceEngine::cloud;
    return VoiceEngine::system;
}

std::string_view voice_engine_text(VoiceEngine engine) { return engine == VoiceEngine::cloud ? "cloud" : "system"; }

// Trimmed but not lower-cased, unlike the audio modes: "Broadcast" gives none.
PartnerMode partner_mode_of(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    if (t == "broadcast") return PartnerMode::broadcast;
    if (t == "interactive") return PartnerMode::interactive;
    return PartnerMode::none;
}

std::string_view partner_mode_text(PartnerMode mode) {
    switch (mode) {
        case PartnerMode::broadcast: return "broadcast";
        case PartnerMode::interactive: return "interactive";
        case PartnerMode::none: break;
    }
    return "";
}

namespace detail {

// Blank stays nullopt so that apply_device_config can derive the mode. An unknown word does not:
// it becomes human and counts as given, which switches the derivation off.
std::optional<SoundMode> sound_mode_member_of(std::string_view text) {
    if (is_blank(text)) return std::nullopt;
    return sound_mode_of(text);
}
std::string_view sound_mode_member_text(std::optional<SoundMode> mode) { return mode ? sound_mode_text(*mode) : ""; }

std::optional<VoiceEngine> voice_engine_member_of(std::string_view text) {
    if (is_blank(text)) return std::nullopt;
    return voice_engine_of(text);
}
std::string_view voice_engine_member_text(std::optional<VoiceEngine> engine) {
    return engine ? voice_engine_text(*engine) : "";
}

// Blank leaves the choice to the older play flags in apply_device_config, whereas an unknown word
// is settled here as phrase.
std::optional<EventSoundMode> done_mode_member_of(std::string_view text) {
    if (is_blank(text)) return std::nullopt;
    return event_sound_mode_of(text, EventSoundMode::phrase);
}
std::optional<EventSoundMode> confirm_mode_member_of(std::string_view text) {
    if (is_blank(text)) return std::nullopt;
    return event_sound_mode_of(text, EventSoundMode::content);
}
std::optional<EventSoundMode> notify_mode_member_of(std::string_view text) {
    if (is_blank(text)) return std::nullopt;
    return event_sound_mode_of(text, EventSoundMode::chime);
}
// An absent mode is written as empty text, which the member readers above turn back into an absent
// mode.
std::string_view event_mode_member_text(std::optional<EventSoundMode> mode) {
    return mode ? event_sound_mode_text(*mode) : "";
}

}  // namespace detail

// Takes 64 bits so that the cap is applied before narrowing: 300 gives 100, where a plain cast to
// eight bits would give 44.
std::uint8_t cap_volume_pct(std::uint64_t volume) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(volume, 100)); }

// Works on its own copy and returns it. The order matters: texts are cleaned first, then blank
// modes are derived from them and from the incoming play flags, and only then are those flags
// overwritten from the modes.
DeviceConfigV1 apply_device_config(DeviceConfigV1 c) {
    c.schema = std::string(kDeviceConfigSchema);

    auto& d = c.device;
    d.sku = cut_or_default(d.sku, 24, "ORB-4");
    d.fw_id = cut_or_default(d.fw_id, 32, "tabberly");
    d.fw_version = cut_or_default(d.fw_version, 24, "2.4.0");
    d.device_id = normalize_device_id(d.device_id);

    auto& s = c.system;
    s.ui_lang = std::string(normalize_clock_language(s.ui_lang));
    s.brightness_pct = clamp_to<std::uint8_t>(s.brightness_pct, 5, 100);
    // From 12 hours behind UTC to 14 hours ahead.
    s.tz_offset_min = clamp_to<std::int32_t>(s.tz_offset_min, -720, 840);

    static constexpr std::array<std::string_view, 4> kKnobModes = {"volume", "pomodoro", "scroll_content",
                                                                   "switch_sessions"};
    // Folded before the lookup, so " Volume " is accepted. "auto" is not in the list because the
    // fallback yields it anyway.
    c.controls.knob_mode = folded(c.controls.knob_mode);
    if (!one_of(std::string_view(c.controls.knob_mode), kKnobModes)) c.controls.knob_mode = "auto";

    auto& p = c.persona;
    p.avatar_id = normalize_avatar_id(p.avatar_id);
    p.custom_name = util::trim_to_max_bytes(p.custom_name, 47);
    p.custom_names = normalize_custom_names(p.custom_names);

    auto& a = c.audio;
    a.volume_pct = cap_volume_pct(a.volume_pct);

    static constexpr std::array<std::string_view, 6> kSignatureSounds = {"none",        "custom",       "zen_bowl",
                                                                         "cyber_pulse", "warm_marimba", "retro_arcade"};
    // "none" is a valid choice that later keeps the signature flag off. "crystal_chord" is reached
    // only through the fallback, which also covers blank text.
    a.signature_sound = folded(a.signature_sound);
    if (!one_of(std::string_view(a.signature_sound), kSignatureSounds)) a.signature_sound = "crystal_chord";

    // An empty list gets the four default notes. Otherwise the list is cut to 16 and each note is
    // held within 130 to 4000, except that 0 is left as it is: {0, 50, 9000} becomes {0, 130,
    // 4000}.
    if (a.custom_signature_notes.empty()) {
        a.custom_signature_notes = {523, 659, 784, 988};
    } else {
        if (a.custom_signature_notes.size() > 16) a.custom_signature_notes.resize(16);
        for (auto& n : a.custom_signature_notes)
            if (n != 0) n = clamp_to<std::uint16_t>(n, 130, 4000);
    }

    static constexpr std::array<std::string_view, 5> kTimbres = {"bowl", "sine", "synth", "square", "marimba"};
    a.custom_signature_timbre = folded(a.custom_signature_timbre);
    if (!one_of(std::string_view(a.custom_signature_timbre), kTimbres)) a.custom_signature_timbre = "bell";

    a.custom_signature_tempo_ms = clamp_to<std::uint16_t>(a.custom_signature_tempo_ms, 40, 500);

    // These spellings are caught before normalize_clock_language, which would turn them into "en".
    // The stored word is "follow_ui", the one effective_device_language compares with.
    const std::string voice_lang = folded(a.voice_lang);
    if (voice_lang.empty() || voice_lang == "auto" || voice_lang == "follow_ui" || voice_lang == "follow-ui")
        a.voice_lang = "follow_ui";
    else
        a.voice_lang = std::string(normalize_clock_language(voice_lang));

    a.poetic_custom_text = util::trim_to_max_bytes(a.poetic_custom_text, 256);
    a.system_voice_name = util::trim_to_max_bytes(a.system_voice_name, 64);
    // Only recognised built-in names are rewritten; other system voice names keep their own
    // spelling.
    if (is_builtin_voice_id(a.system_voice_name)) a.system_voice_name = normalize_builtin_voice_id(a.system_voice_name);
    a.tts_voice_id = util::trim_to_max_bytes(a.tts_voice_id, 128);
    // "auto" is stored as empty here and for the provider below. This has to precede the
    // derivations, where a non-empty id would select a human voice and the cloud engine.
    if (util::equals_ignore_ascii_case(a.tts_voice_id, "auto")) a.tts_voice_id.clear();
    a.tts_provider_id = util::trim_to_max_bytes(a.tts_provider_id, 64);
    if (util::equals_ignore_ascii_case(a.tts_provider_id, "auto")) a.tts_provider_id.clear();
    a.sfx_prompt = util::trim_to_max_bytes(a.sfx_prompt, 256);
    a.confirm_custom_text = util::trim_to_max_bytes(a.confirm_custom_text, 160);
    a.notify_custom_text = util::trim_to_max_bytes(a.notify_custom_text, 160);
    a.confirm_alert_sound = normalize_chime_name(a.confirm_alert_sound);

    // Event modes; a blank done mode is worked out from the older play flags.
    // (Modes that were given are closed already: the readers convert them.)
    using E = EventSoundMode;
    if (!a.on_done_mode) {
        if (a.play_poetic_voice_on_done) {
            // With the old signature flag off, chime_before_voice is cleared too; otherwise the
            // last step would recompute the signature flag from it and switch the chime on.
            a.on_done_mode = E::phrase;
            if (!a.play_signature_on_done) a.chime_before_voice = false;
        } else if (a.play_signature_on_done && a.signature_sound != "none") {
            a.on_done_mode = E::chime;
        } else {
            a.on_done_mode = E::off;
        }
    }
    if (!a.on_confirm_mode) a.on_confirm_mode = E::content;
    if (!a.on_notify_mode) a.on_notify_mode = E::chime;

    // Kind of voice; blank ones are derived from the voice members.
    if (!a.sound_mode) {
        // An id such as "vc_abc" marks a cloned voice; any other non-empty id is human.
        if (a.tts_voice_id.size() >= 3) {
            a.sound_mode = starts_with(a.tts_voice_id, "vc_") ? SoundMode::cloned : SoundMode::human;
        } else if (!a.tts_voice_id.empty()) {
            a.sound_mode = SoundMode::human;
        } else {
            // Without a voice id the voice is mechanical only if the old flags ask for the
            // signature alone and a signature sound is set. The flags still hold their incoming
            // values at this point.
            const bool human = a.play_poetic_voice_on_done || !a.play_signature_on_done || a.signature_sound == "none";
            a.sound_mode = human ? SoundMode::human : SoundMode::mechanical;
        }
    }
    if (!a.voice_engine) {
        // Must follow the sound mode step, since a cloned voice selects the cloud even without a
        // voice or provider id.
        const bool cloud = a.sound_mode == SoundMode::cloned || !a.tts_voice_id.empty() || !a.tts_provider_id.empty();
        a.voice_engine = cloud ? VoiceEngine::cloud : VoiceEngine::system;
    }

    // The play flags follow the modes.
    const bool signature_on = a.signature_sound != "none";
    // A mechanical voice speaks no phrase, so every done mode except off is reduced to the
    // signature, whatever chime_before_voice says.
    if (a.sound_mode == SoundMode::mechanical) {
        a.play_poetic_voice_on_done = false;
        a.play_signature_on_done = signature_on && a.on_done_mode != E::off;
    } else if (a.on_done_mode == E::phrase) {
        a.play_poetic_voice_on_done = true;
        a.play_signature_on_done = signature_on && a.chime_before_voice;
    } else {
        a.play_poetic_voice_on_done = false;
        // Chime mode plays the signature by itself; content and smart play it only as a lead-in to
        // the voice, and off never does.
        const bool chime = a.on_done_mode == E::chime ||
                           ((a.on_done_mode == E::content || a.on_done_mode == E::smart) && a.chime_before_voice);
        a.play_signature_on_done = signature_on && chime;
    }
    return c;
}

}  // namespace vantrel::settings
