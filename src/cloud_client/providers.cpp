/*
 * Builds the catalogue of speech providers and voices that the cloud page shows.
 * fetch_cloud_providers sends one request and hands a good reply to cloud_catalog_from_reply; a
 * failure at any step returns the built-in catalogue with the error text instead. A good reply is
 * laid over the same built-in tables, so a list the cloud leaves out or sends empty falls back to
 * its built-in counterpart. The parsers accept several names for one member and skip entries
 * without a usable id rather than rejecting the reply. Nothing is cached, so each call starts from
 * fresh tables.
 */
#include "cloud_client/providers.hpp"

#include <algorithm>
#include <map>

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

// "auto" must stay the first row, because provider_list inserts builtin.front() when the cloud's
// list has no "auto". The values are positional: id, name, kind, enabled, badge, description.
std::vector<CloudProviderEntry> builtin_tts() {
    return {
        {"auto", "Smart Auto", "tts", true, "Auto", "Selects best available neural TTS channel by locale"},
        {"azure", "Azure Neural TTS", "tts", true, "zh-TW / zh-CN / en",
         "High-naturalness zh-TW, zh-CN, and en-US neural voices"},
        {"deepgram", "Deepgram Aura", "tts", true, "Low Latency EN", "Fast streaming English neural speech"},
        {"openai", "OpenAI Neural TTS", "tts", true, "Multilingual", "Expressive multilingual synthesis"},
    };
}

// As with the TTS table, "auto" must come first. Ids such as "deepgram" and "openai" occur in both
// tables, so an id identifies a provider only together with its kind.
std::vector<CloudProviderEntry> builtin_asr() {
    return {
        {"auto", "Smart Auto", "asr", true, "Auto", "Routes to lowest-latency multilingual ASR model"},
        {"whisper", "Whisper Large v3", "asr", true, "Accurate", "High-accuracy zh-TW / zh-CN / en-US transcription"},
        {"deepgram", "Deepgram Nova", "asr", true, "Realtime", "Low-latency streaming recognition"},
        {"openai", "OpenAI Whisper", "asr", true, "Multilingual", "High-accuracy multilingual speech recognition"},
    };
}

// Positional values: id, label, locale, provider_id, gender. Each provider_id here is the id of a
// row in builtin_tts, so renaming a provider there means changing these rows too.
std::vector<CloudVoiceEntry> builtin_voices() {
    return {
        {"zh-TW-HsiaoChenNeural", "HsiaoChen \u00b7 Natural (zh-TW)", "zh-TW", "azure", "female"},
        {"zh-TW-YunJheNeural", "YunJhe \u00b7 Warm (zh-TW)", "zh-TW", "azure", "male"},
        {"zh-TW-HsiaoYuNeural", "HsiaoYu \u00b7 Bright (zh-TW)", "zh-TW", "azure", "female"},
        {"zh-CN-XiaoxiaoNeural", "Xiaoxiao \u00b7 Warm (zh-CN)", "zh-CN", "azure", "female"},
        {"zh-CN-YunxiNeural", "Yunxi \u00b7 Crisp (zh-CN)", "zh-CN", "azure", "male"},
        {"zh-CN-XiaoyiNeural", "Xiaoyi \u00b7 Bright (zh-CN)", "zh-CN", "azure", "female"},
        {"aura-asteria-en", "Asteria \u00b7 Ultra-Fast (en-US)", "en-US", "deepgram", "female"},
        {"en-US-JennyNeural", "Jenny \u00b7 Natural (en-US)", "en-US", "azure", "female"},
        {"en-US-GuyNeural", "Guy \u00b7 Warm (en-US)", "en-US", "azure", "male"},
    };
}

bool blank(std::string_view s) { return util::trim_unicode(s).empty(); }

// V."<kind>_providers", V."<kind>", V."providers"."<kind>": the first that
// exists, whatever its type.
const util::Json* provider_source(const util::Json& v, const std::string& kind) {
    // Presence decides, not usefulness: with "tts_providers": null and a filled "tts" array, the
    // null is returned, and provider_list then falls back to the built-in list.
    if (const util::Json* m = member(v, kind + "_providers")) return m;
    if (const util::Json* m = member(v, kind)) return m;
    if (const util::Json* p = member(v, "providers"); p && p->is_object()) return member(*p, kind);
    return nullptr;
}

// The built-in list replaces an empty result as a whole; it is not merged row by row. For TTS,
// ["azure"] gives "auto" and "azure", while [] or a list with every entry disabled gives all four
// built-in rows. `builtin` must not be empty, since its front row is used.
std::vector<CloudProviderEntry> provider_list(const util::Json& v, const std::string& kind,
                                              const std::vector<CloudProviderEntry>& builtin) {
    const util::Json* source = provider_source(v, kind);
    std::vector<CloudProviderEntry> list;
    if (source && source->is_array()) list = parse_cloud_provider_entries(*source, kind);
    if (list.empty()) return builtin;
    if (std::none_of(list.begin(), list.end(), [](const auto& e) { return e.id == "auto"; }))
        list.insert(list.begin(), builtin.front());
    return list;
}

}  // namespace

// Serves both as the complete answer after a failure and as the starting point for a good reply.
// `ok` is true in both cases, so only from_cloud and `error` tell them apart.
CloudProviderCatalog builtin_cloud_providers(bool from_cloud, std::optional<std::string> error) {
    CloudProviderCatalog c;
    c.ok = true;
    c.from_cloud = from_cloud;
    c.active_rtc_provider = "websocket";
    c.tts_providers = builtin_tts();
    c.asr_providers = builtin_asr();
    c.voices = builtin_voices();
    c.error = std::move(error);
    return c;
}

std::vector<CloudProviderEntry> parse_cloud_provider_entries(const util::Json& array, std::string_view kind) {
    std::vector<CloudProviderEntry> out;
    if (!array.is_array()) return out;
    for (const auto& e : array) {
        if (e.is_string()) {
            // A bare string has nothing else to show, so the trimmed id doubles as the name.
            std::string id(util::trim_unicode(e.get_ref<const std::string&>()));
            if (!id.empty()) out.push_back({id, id, std::string(kind), true, "", ""});
            continue;
        }
        // The first name that holds text settles the id. If that text is only white space the
        // entry is dropped, without trying the remaining names.
        auto id_text = text_field(e, {"id", "provider_id", "key"});
        if (!id_text) continue;
        std::string id(util::trim_unicode(*id_text));
        if (id.empty()) continue;
        // "available" counts only when "enabled" is absent or not a boolean, so "enabled": true
        // with "available": false keeps the entry. With neither flag the entry is kept as well.
        auto flag = bool_field(e, {"enabled"});
        if (!flag) flag = bool_field(e, {"available"});
        if (flag && !*flag) continue;
        CloudProviderEntry entry;
        entry.id = std::move(id);
        // `id` has been moved from by now, so the fallback has to read id_text.
        entry.name = text_field(e, {"name", "label"}).value_or(*id_text);
        // The caller's kind is only a default; an entry that names its own kind keeps it.
        entry.kind = text_field(e, {"kind"}).value_or(std::string(kind));
        entry.badge = text_field(e, {"badge", "region"}).value_or("");
        entry.description = text_field(e, {"description"}).value_or("");
        entry.enabled = true;
        out.push_back(std::move(entry));
    }
    return out;
}

// Accepts an object or a bare string. The string "x" with the defaults "en-US" and "auto" becomes
// id "x", label "x (en-US)", provider "auto" and an empty gender.
void push_cloud_voice_entry(std::vector<CloudVoiceEntry>& list, const util::Json& value,
                            std::string_view default_locale, std::string_view default_provider) {
    std::string id_text;
    if (auto t = text_field(value, {"id", "voice_id", "voice"})) id_text = std::move(*t);
    else if (value.is_string()) id_text = value.get<std::string>();
    std::string id(util::trim_unicode(id_text));
    if (id.empty()) return;

    CloudVoiceEntry v;
    auto locale = text_field(value, {"locale", "language"});
    // The locale must be settled before the label, because the fallback label contains it.
    // White-space-only members count as missing here and for the label and provider.
    v.locale = (locale && !blank(*locale)) ? *locale : std::string(default_locale);
    auto label = text_field(value, {"label", "name"});
    v.label = (label && !blank(*label)) ? *label : id_text + " (" + v.locale + ")";
    auto provider = text_field(value, {"provider_id", "provider"});
    v.provider_id = (provider && !blank(*provider)) ? *provider : std::string(default_provider);
    v.gender = text_field(value, {"gender"}).value_or("");
    if (std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == id_text; })) return;
    v.id = std::move(id);
    list.push_back(std::move(v));
}

// Voices are collected from the flat list, then the lists by locale, then the lists inside the TTS
// providers. The order matters: an unpadded id found in two sources keeps the entry, and so the
// locale and provider, of the earlier one.
CloudProviderCatalog cloud_catalog_from_reply(const util::Json& v) {
    CloudProviderCatalog c = builtin_cloud_providers(true, std::nullopt);
    c.tts_providers = provider_list(v, "tts", builtin_tts());
    c.asr_providers = provider_list(v, "asr", builtin_asr());

    std::vector<CloudVoiceEntry> voices;
    // The second spelling is tried only when the first member is absent. A "voices" of the wrong
    // type hides "tts_voices" and adds nothing.
    const util::Json* flat = member(v, "voices");
    if (!flat) flat = member(v, "tts_voices");
    if (flat && flat->is_array())
        for (const auto& e : *flat) push_cloud_voice_entry(voices, e, "en-US", "auto");
    const util::Json* by_locale = member(v, "voices_by_locale");
    if (!by_locale) by_locale = member(v, "voicesByLocale");
    if (by_locale && by_locale->is_object()) {
        // nlohmann's object keeps its members in byte order of their names.
        for (const auto& [locale, list] : by_locale->items())
            if (list.is_array())
                for (const auto& e : list) push_cloud_voice_entry(voices, e, locale, "auto");
    }
    // The raw array is read again because CloudProviderEntry has no place for voices. The id of
    // the enclosing provider becomes the default provider of its voices.
    if (const util::Json* providers = provider_source(v, "tts"); providers && providers->is_array()) {
        for (const auto& p : *providers) {
            if (!p.is_object()) continue;
            const std::string provider_id = text_field(p, {"id"}).value_or("auto");
            if (const util::Json* list = member(p, "voices"); list && list->is_array())
                for (const auto& e : *list) push_cloud_voice_entry(voices, e, "en-US", provider_id);
        }
    }
    if (voices.empty()) {
        voices = builtin_voices();
    } else {
        // Built-in voices go behind the cloud's, and only where the id is not yet listed. If the
        // cloud sends just "en-US-GuyNeural", the result is that entry followed by the other
        // eight. The loop keeps the temporary vector alive, so moving out of its elements is fine.
        for (auto& b : builtin_voices())
            if (std::none_of(voices.begin(), voices.end(), [&](const auto& e) { return e.id == b.id; }))
                voices.push_back(std::move(b));
    }
    c.voices = std::move(voices);

    // When neither member exists, the "websocket" set by builtin_cloud_providers stays.
    if (auto t = text_field(v, {"active_rtc_provider"})) {
        c.active_rtc_provider = std::move(*t);
    } else if (const util::Json* rt = member(v, "realtime")) {
        c.active_rtc_provider = text_field(*rt, {"active_rtc_provider", "provider"}).value_or("websocket");
    }
    return c;
}

// OrderedJson writes members in the order they are assigned, so moving a line here changes the
// reply. `error` is written even when there is none, as null.
util::OrderedJson write_cloud_provider_catalog(const CloudProviderCatalog& c) {
    auto provider = [](const CloudProviderEntry& e) {
        util::OrderedJson j = util::OrderedJson::object();
        j["id"] = e.id;
        j["name"] = e.name;
        j["kind"] = e.kind;
        j["enabled"] = e.enabled;
        j["badge"] = e.badge;
        j["description"] = e.description;
        return j;
    };
    util::OrderedJson j = util::OrderedJson::object();
    j["ok"] = c.ok;
    j["from_cloud"] = c.from_cloud;
    j["active_rtc_provider"] = c.active_rtc_provider;
    util::OrderedJson tts = util::OrderedJson::array();
    for (const auto& e : c.tts_providers) tts.push_back(provider(e));
    j["tts_providers"] = std::move(tts);
    util::OrderedJson asr = util::OrderedJson::array();
    for (const auto& e : c.asr_providers) asr.push_back(provider(e));
    j["asr_providers"] = std::move(asr);
    util::OrderedJson voices = util::OrderedJson::array();
    for (const auto& v : c.voices) {
        util::OrderedJson o = util::OrderedJson::object();
        o["id"] = v.id;
        o["label"] = v.label;
        o["locale"] = v.locale;
        o["provider_id"] = v.provider_id;
        o["gender"] = v.gender;
        voices.push_back(std::move(o));
    }
    j["voices"] = std::move(voices);
    j["error"] = c.error ? util::OrderedJson(*c.error) : util::OrderedJson(nullptr);
    return j;
}

CloudProviderCatalog fetch_cloud_providers(std::string_view base_url_setting) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    auto client = cloud_http_client();
    if (!client) return builtin_cloud_providers(false, client.error().text());
    util::HttpRequest request;
    request.url = base + "/api/v1/cloud/providers";
    auto response = (*client)->send(request);
    if (!response) return builtin_cloud_providers(false, "Cloud providers unavailable: " + response.error().text());
    // The body is decoded before the status is checked, because a non-2xx answer needs its text
    // for the error message.
    auto body = cloud_body_text(*response);
    if (!body) return builtin_cloud_providers(false, body.error().text());
    const std::string& text = *body;
    if (!response->is_2xx()) return builtin_cloud_providers(false, parse_cloud_error_body(response->status, text));
    auto reply = util::parse_json_strict(text);
    if (!reply) return builtin_cloud_providers(false, "JSON parse error: " + reply.error().text());
    return cloud_catalog_from_reply(*reply);
}

}  // namespace vantrel::cloud_client
