// Remote agent runs: the request and the lenient reader of its reply.
#include "cloud_client/remote_agent.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "cloud_client/realtime.hpp"
#include "settings/paths.hpp"
#include "util/json_fields.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

using Source = std::pair<const util::Json*, std::string_view>;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }
bool blank(std::string_view s) { return util::trim_unicode(s).empty(); }

// A null source gives null, so callers can chain lookups through an object that may be absent
// without testing it first.
const util::Json* find(const util::Json* v, std::string_view name) { return v ? member(*v, name) : nullptr; }

// The order of the list is the order of preference: sources are tried from left to right and the
// first field that reads as text wins. Null sources are skipped. There is no blank check here, so
// a caller that can't use blank text has to test the result itself.
std::optional<std::string> first_text(std::initializer_list<Source> sources) {
    for (const auto& [v, name] : sources)
        if (v)
            if (auto t = util::json_text_field(*v, name)) return t;
    return std::nullopt;
}

std::optional<std::int64_t> first_int(std::initializer_list<Source> sources) {
    for (const auto& [v, name] : sources)
        if (v)
            if (auto n = util::json_i64_field(*v, name)) return n;
    return std::nullopt;
}

// The first member that exists at all.
const util::Json* first_member(std::initializer_list<Source> sources) {
    // Presence decides, not usefulness. An existing member of the wrong type still ends the
    // search, so a "tools_invoked" that holds a string hides a filled "tool_calls".
    for (const auto& [v, name] : sources)
        if (const util::Json* m = find(v, name)) return m;
    return nullptr;
}

// Accepts a JSON number or a string that is a number as a whole: 7.5 and " 7.5 " both give 7.5,
// while "8/10" gives nothing.
std::optional<double> score_of(const util::Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (!v->is_string()) return std::nullopt;
    const std::string text = trimmed(v->get<std::string>());
    double d = 0;
    // from_chars skips no leading white space, which is why the text is trimmed first. It ignores
    // the locale, so the decimal separator is the point on every machine.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The end pointer must reach the end of the text, otherwise "8/10" would pass as 8. The finite
    // test is needed because from_chars also accepts "inf" and "nan".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<double> first_score(std::initializer_list<Source> sources) {
    // Unlike first_member, an unreadable value does not end the search: with "fluency_score" set
    // to "n/a" the next source, such as "fluency", is still tried.
    for (const auto& [v, name] : sources)
        if (auto s = score_of(find(v, name))) return s;
    return std::nullopt;
}

// A non-empty array, else nothing.
const util::Json* as_list(const util::Json* v) { return v && v->is_array() && !v->empty() ? v : nullptr; }

// Searches for substrings, so bare names and MIME types both work: "WAV" and "audio/x-wav" give
// "wav". AAC is reported as "m4a", and a hint that matches nothing, the empty one included,
// becomes "mp3".
std::string type_by_hint(std::string_view hint) {
    const std::string h = util::ascii_lower(util::trim_unicode(hint));
    if (h.find("wav") != std::string::npos) return "wav";
    if (h.find("ogg") != std::string::npos) return "ogg";
    if (h.find("m4a") != std::string::npos || h.find("aac") != std::string::npos) return "m4a";
    return "mp3";
}

}  // namespace

std::optional<AgentAudioClip> decode_audio_payload(std::string_view payload, std::string_view format_hint) {
    std::string_view text = util::trim_unicode(payload);
    if (text.empty()) return std::nullopt;
    // Skips the data URL header by moving 7 characters past the start of the marker:
    // "data:audio/wav;base64,UklG" leaves "UklG". Text without the marker is taken whole.
    if (auto at = text.find("base64,"); at != std::string_view::npos) text = text.substr(at + 7);
    const std::string compact = util::remove_unicode_whitespace(text);
    if (compact.empty()) return std::nullopt;
    auto bytes = util::base64_decode(compact);
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto& b = *bytes;
    // The size is compared before the bytes are, so a clip shorter than the signature gives false
    // instead of a read past its end.
    auto starts = [&](std::size_t at, std::string_view magic) {
        return b.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + at);
    };
    std::string type;
    // The leading bytes take precedence over the hint, which may be wrong or missing. RIFF is a
    // container for other formats too, so "WAVE" at offset 8 is required as well; 8 plus its 4
    // characters makes the 12 bytes.
    if (b.size() >= 12 && starts(0, "RIFF") && starts(8, "WAVE")) type = "wav";
    else if (b.size() >= 4 && starts(0, "fLaC")) type = "flac";
    else if (b.size() >= 4 && starts(0, "OggS")) type = "ogg";
    else type = type_by_hint(format_hint);
    // The bytes are moved out here, so `b`, a reference to them, must not be read after this
    // point.
    return AgentAudioClip{std::move(*bytes), std::move(type)};
}

RemoteAgentReply parse_remote_agent_reply(std::string_view mode, std::string_view target_device_id,
                                          std::string_view audio_output_mode, const util::Json& root,
                                          std::optional<std::int64_t> header_credits) {
    RemoteAgentReply out;
    RemoteAgentRunResult& r = out.result;
    const util::Json* R = &root;
    const util::Json* data = member(root, "data");
    // The reply may wrap its content in a "data" object or be flat. D is the wrapped object when
    // there is one, otherwise the root itself, so D is never null and the lookups below can name
    // both D and R in either case.
    const util::Json* D = data && data->is_object() ? data : &root;

    auto reply_mode = first_text({{D, "mode"}, {R, "mode"}});
    r.mode = reply_mode && !blank(*reply_mode) ? *reply_mode : std::string(mode);
    // Tested on the mode settled above, so a mode named by the reply, not the requested one,
    // decides the default speakers and channels.
    const bool dual = r.mode == "dual_host_podcast";

    if (const util::Json* tools =
            as_list(first_member({{D, "tools_invoked"}, {R, "tools_invoked"}, {D, "tools"}, {D, "tool_calls"}}))) {
        for (const auto& e : *tools) {
            RemoteAgentTool t;
            // A tool may be a bare string, which is taken as its name with the status "ok", or an
            // object whose fields go by several names.
            if (e.is_string()) {
                t.name = trimmed(e.get<std::string>());
                t.status = "ok";
            } else {
                t.name = trimmed(text_field(e, {"name", "tool", "id"}).value_or(""));
                t.status = text_field(e, {"status", "state"}).value_or("ok");
                t.detail = text_field(e, {"detail", "summary", "result"}).value_or("");
            }
            // Entries without a name are dropped, so the result can hold fewer tools than the
            // reply listed.
            if (!t.name.empty()) r.tools_invoked.push_back(std::move(t));
        }
    }

    if (const util::Json* segments =
            as_list(first_member({{D, "segments"}, {R, "segments"}, {D, "dialogue"}, {D, "turns"}}))) {
        // Counts each entry, even one without text or audio, so a segment's index equals its
        // position in the list. The parity of the index also picks the default host.
        std::uint64_t index = 0;
        for (const auto& e : *segments) {
            RemoteAgentSegment s;
            s.index = index;
            auto speaker = text_field(e, {"speaker", "host", "name", "role"});
            // Unnamed speakers of a dual-host run alternate: entries 0 and 2 become "Nova", 1 and
            // 3 "Dr.Quack". Any other mode uses "Agent".
            if (speaker && !blank(*speaker)) s.speaker = *speaker;
            else s.speaker = dual ? (index % 2 == 0 ? "Nova" : "Dr.Quack") : "Agent";
            auto channel = text_field(e, {"channel", "channel_hint", "pan", "audio_channel"});
            // A channel from the reply wins. In a dual-host run without one, a speaker containing
            // "quack" goes right even at index 0, and so does any speaker at an odd index; the
            // rest go left.
            if (channel && !blank(*channel)) s.channel = *channel;
            else if (dual)
                s.channel = util::ascii_lower(s.speaker).find("quack") != std::string::npos || index % 2 == 1 ? "right"
                                                                                                             : "left";
            else s.channel = "mono";
            s.text = text_field(e, {"text", "content", "line", "transcript", "utterance"}).value_or("");
            const std::string hint = text_field(e, {"audio_format", "format", "mime_type"}).value_or("mp3");
            const std::string payload = text_field(e, {"audio_base64", "audio_b64", "audioBase64", "audio"}).value_or("");
            // Only decoded audio adds a clip, so positions in `clips` do not match segment
            // indexes: if segment 0 has no audio, clip 0 belongs to segment 1.
            if (auto clip = decode_audio_payload(payload, hint)) {
                s.has_audio = true;
                // The detected type replaces the hint. It has to be copied before the next line
                // moves the clip away.
                s.audio_format = clip->type;
                out.clips.push_back(std::move(*clip));
            } else {
                s.audio_format = hint;
            }
            s.voice = text_field(e, {"voice", "voice_id", "tts_voice"}).value_or("");
            r.segments.push_back(std::move(s));
            ++index;
        }
    }

    // Audio for the whole run is considered only when no segment supplied a clip. `clips`
    // therefore holds either the segments' audio in order or a single clip, never a mix.
    if (out.clips.empty()) {
        const std::string hint = first_text({{D, "audio_format"}, {D, "format"}, {R, "audio_format"}}).value_or("mp3");
        const std::string payload = first_text({{D, "audio_base64"}, {R, "audio_base64"}, {D, "audio_b64"},
                                                {R, "audio_b64"}, {D, "audioBase64"}, {D, "audio"}})
                                        .value_or("");
        if (auto clip = decode_audio_payload(payload, hint)) out.clips.push_back(std::move(*clip));
    }
    r.has_audio = !out.clips.empty();

    const util::Json* E = first_member({{D, "evaluation"}, {R, "evaluation"}});
    if (!E && D->is_object()) E = first_member({{D, "scores"}, {D, "rubric"}, {D, "assessment"}});
    // With no nested evaluation the scores are looked up in D itself, so short names such as
    // "clarity" or "score" are also found in a flat reply.
    if (!E) E = D;
    RemoteAgentEvaluation ev;
    ev.fluency_score = first_score({{E, "fluency_score"}, {E, "fluency"}, {D, "fluency_score"}});
    ev.clarity_score = first_score({{E, "clarity_score"}, {E, "clarity"}, {D, "clarity_score"}});
    ev.depth_score = first_score({{E, "depth_score"}, {E, "depth"}, {D, "depth_score"}});
    ev.overall_score = first_score({{E, "overall_score"}, {E, "overall"}, {E, "score"}, {D, "overall_score"}});
    ev.actionable_tip = first_text({{E, "actionable_tip"}, {D, "actionable_tip"}, {E, "tip"}, {E, "coaching_tip"},
                                    {E, "suggestion"}})
                            .value_or("");
    ev.follow_up_question =
        first_text({{E, "follow_up_question"}, {D, "follow_up_question"}, {E, "next_question"}}).value_or("");
    // One score or a non-blank tip is enough to keep the evaluation. A follow-up question alone is
    // not, and is then discarded with it.
    if (ev.fluency_score || ev.clarity_score || ev.depth_score || ev.overall_score || !blank(ev.actionable_tip))
        r.evaluation = std::move(ev);

    if (auto report = first_text({{D, "report_text"}, {D, "report"}, {D, "reply"}, {D, "response"}, {D, "text"},
                                  {D, "message"}, {D, "summary"}, {R, "report_text"}, {R, "reply"}, {R, "summary"}})) {
        r.report_text = *report;
    } else {
        // Without any report field the report is built from the dialogue, one line per segment,
        // such as "Nova: Hi" followed by "Dr.Quack: Hello". With no segments it stays empty.
        for (std::size_t i = 0; i < r.segments.size(); ++i) {
            if (i) r.report_text += '\n';
            r.report_text += r.segments[i].speaker + ": " + r.segments[i].text;
        }
    }
    auto summary = first_text({{D, "summary"}, {R, "summary"}});
    // Relies on report_text being final, so this must stay after the report is chosen or built.
    r.summary = summary && !blank(*summary) ? *summary : compact_preview_text(r.report_text, 160);

    r.credits_remaining = first_int({{D, "credits_remaining"}, {R, "credits_remaining"}, {D, "credits_balance"},
                                     {R, "credits_balance"}, {D, "balance"}});
    // The response header is the last resort: a balance in the body wins. When neither has one the
    // field stays empty, which tells an unknown balance apart from zero.
    if (!r.credits_remaining) r.credits_remaining = header_credits;
    r.credits_charged = first_int({{D, "credits_charged"}, {R, "credits_charged"}, {D, "cost_credits"}});
    // Read from the root only, so an "ok" inside "data" has no effect. A missing flag counts as
    // success.
    r.ok = bool_field(root, {"ok"}).value_or(true);
    r.run_id = first_text({{D, "run_id"}, {R, "run_id"}, {D, "id"}}).value_or("");
    r.title = first_text({{D, "title"}, {R, "title"}}).value_or("");
    r.pushed_to_clock = bool_field(*D, {"pushed_to_clock"}).value_or(false);
    r.clock_push_detail = text_field(*D, {"clock_push_detail"}).value_or("");
    // The inner object is asked before the root. If neither has the flag the run counts as
    // delivered, whereas a missing "pushed_to_clock" counts as false.
    auto delivered = bool_field(*D, {"delivered"});
    if (!delivered) delivered = bool_field(root, {"delivered"});
    r.delivered = delivered.value_or(true);
    auto target = text_field(*D, {"target_device_id", "device_id"});
    r.target_device_id = target && !blank(*target) ? *target : std::string(target_device_id);
    r.audio_output_mode = std::string(audio_output_mode);
    // Parsing queues nothing; the clips are handed back beside the result and the count starts at
    // zero.
    r.audio_segments_queued = 0;
    return out;
}

util::OrderedJson write_remote_agent_run_result(const RemoteAgentRunResult& r) {
    // Both branches construct an OrderedJson because an integer and nullptr have no common type
    // for the conditional operator. Absent values are written as null, so the key is there either
    // way.
    auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? util::OrderedJson(*v) : util::OrderedJson(nullptr); };
    auto opt_num = [](const std::optional<double>& v) { return v ? util::OrderedJson(*v) : util::OrderedJson(nullptr); };
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = r.ok;
    out["mode"] = r.mode;
    out["run_id"] = r.run_id;
    out["title"] = r.title;
    out["summary"] = r.summary;
    out["report_text"] = r.report_text;
    util::OrderedJson tools = util::OrderedJson::array();
    for (const auto& t : r.tools_invoked) {
        util::OrderedJson j = util::OrderedJson::object();
        j["name"] = t.name;
        j["status"] = t.status;
        j["detail"] = t.detail;
        tools.push_back(std::move(j));
    }
    out["tools_invoked"] = std::move(tools);
    util::OrderedJson segments = util::OrderedJson::array();
    for (const auto& s : r.segments) {
        util::OrderedJson j = util::OrderedJson::object();
        j["index"] = s.index;
        j["speaker"] = s.speaker;
        j["voice"] = s.voice;
        j["channel"] = s.channel;
        j["text"] = s.text;
        j["has_audio"] = s.has_audio;
        j["audio_format"] = s.audio_format;
        segments.push_back(std::move(j));
    }
    out["segments"] = std::move(segments);
    // "evaluation" is written in both cases, as an object or as null, so a reader can rely on the
    // key.
    if (r.evaluation) {
        util::OrderedJson e = util::OrderedJson::object();
        e["fluency_score"] = opt_num(r.evaluation->fluency_score);
        e["clarity_score"] = opt_num(r.evaluation->clarity_score);
        e["depth_score"] = opt_num(r.evaluation->depth_score);
        e["overall_score"] = opt_num(r.evaluation->overall_score);
        e["actionable_tip"] = r.evaluation->actionable_tip;
        e["follow_up_question"] = r.evaluation->follow_up_question;
        out["evaluation"] = std::move(e);
    } else {
        out["evaluation"] = nullptr;
    }
    // Only the flag is written. The audio bytes are in RemoteAgentReply::clips, outside this
    // record.
    out["has_audio"] = r.has_audio;
    out["audio_segments_queued"] = r.audio_segments_queued;
    out["audio_output_mode"] = r.audio_output_mode;
    out["pushed_to_clock"] = r.pushed_to_clock;
    out["clock_push_detail"] = r.clock_push_detail;
    out["credits_charged"] = opt_int(r.credits_charged);
    out["credits_remaining"] = opt_int(r.credits_remaining);
    out["delivered"] = r.delivered;
    out["target_device_id"] = r.target_device_id;
    return out;
}

// The language tag must match exactly: "zh" or "zh-cn" gets the English texts. Each list fills
// RemoteAgentTexts by position, so its order must follow the struct: not signed in, missing
// prompt, expired, no credits.
RemoteAgentTexts remote_agent_texts(std::string_view ui_language) {
    if (ui_language == "zh-CN")
        return {"尚未登录 Vantrel 云端账号，请先登录后再启动远程 Agent", "请先输入任务指令或传话内容",
                "Vantrel 云端凭证已失效 (401)，请重新登录",
                "云端积分不足 (402)，请前往「☁️ 云端与积分」兑换或获取积分"};
    if (ui_language == "zh-TW")
        return {"尚未登入 Vantrel 雲端帳號，請先登入後再啟動遠端 Agent", "請先輸入任務指令或傳話內容",
                "Vantrel 雲端憑證已失效 (401)，請重新登入",
                "雲端積分不足 (402)，請前往「☁️ 雲端與積分」兌換或取得積分"};
    return {"Vantrel Cloud account is not signed in. Please sign in first.", "Please enter a prompt or message first.",
            "Vantrel Cloud session expired (401). Please sign in again.",
            "Insufficient Vantrel Cloud credits (402). Please redeem credits in Cloud & Credits."};
}

Result<RemoteAgentRunRequest> normalize_remote_agent_run(const RemoteAgentRunArgs& a, std::string_view token,
                                                         const RemoteAgentTexts& texts) {
    // Checks run in the order token, mode, prompt, and the first failure is the one reported. The
    // token is only tested here and does not become part of the request.
    if (blank(token)) return make_error(texts.not_signed_in);
    RemoteAgentRunRequest r;
    r.mode = trimmed(a.mode);
    if (r.mode.empty()) return make_error("Missing remote agent mode");
    r.prompt = trimmed(a.prompt);
    if (r.prompt.empty()) return make_error(texts.missing_prompt);
    // An absent value and a blank one are treated alike: both give the fallback.
    auto or_default = [](const std::optional<std::string>& v, const char* fallback) {
        std::string t = v ? trimmed(*v) : std::string();
        return t.empty() ? std::string(fallback) : t;
    };
    // Blank and "auto" in any letter case mean that no voice was chosen. They become an empty
    // optional, which later keeps the key out of the request body.
    auto voice = [](const std::optional<std::string>& v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        std::string t = trimmed(*v);
        if (t.empty() || util::equals_ignore_ascii_case(t, "auto")) return std::nullopt;
        return t;
    };
    r.target_device_id = or_default(a.target_device_id, "desktop-companion");
    r.target_lang = or_default(a.target_lang, "en-US");
    r.voice_a = voice(a.voice_a);
    r.voice_b = voice(a.voice_b);
    r.audio_output_mode = or_default(a.audio_output_mode, "both");
    return r;
}

// Expects a request that is already normalised and copies its values unchecked. The voices are
// left out when unset, not sent as null.
util::Json build_remote_agent_run_body(const RemoteAgentRunRequest& r) {
    util::Json body = util::Json::object();
    body["audio_output_mode"] = r.audio_output_mode;
    body["mode"] = r.mode;
    body["prompt"] = r.prompt;
    body["target_device_id"] = r.target_device_id;
    body["target_lang"] = r.target_lang;
    if (r.voice_a) body["voice_a"] = *r.voice_a;
    if (r.voice_b) body["voice_b"] = *r.voice_b;
    return body;
}

Result<RemoteAgentReply> request_remote_agent_run(std::string_view base_url_setting, std::string_view token,
                                                  const RemoteAgentRunRequest& request, const RemoteAgentTexts& texts) {
    VANTREL_TRY(auto client, cloud_http_client(kRemoteAgentRunTimeoutMs, kRemoteAgentMaxBodyBytes));
    const std::string base = normalize_cloud_base_url(base_url_setting);
    util::HttpRequest http =
        cloud_json_request("POST", base + "/api/v1/remote-agent/run", build_remote_agent_run_body(request));
    // The token check in normalize_remote_agent_run lets surrounding white space pass, so it is
    // trimmed here before it goes into the header.
    cloud_bearer_auth(http, trimmed(token));
    auto response = client->send(http);
    if (!response) return make_error("Remote agent request failed: " + response.error().text());
    const auto header_credits = read_credit_header(*response, kCreditsRemainingHeader);
    // A failure to read the body is held back until the status checks are done, so a 402 or 401
    // gives its own text even when its body can't be read.
    auto body = cloud_body_text(*response);
    if (response->status == 402) return make_error(texts.no_credits);
    if (response->status == 401) return make_error(texts.expired);
    VANTREL_TRY(const std::string text, std::move(body));
    // The other statuses arrive here unfiltered, which is why the status is passed along with the
    // text.
    VANTREL_TRY(const util::Json parsed,
                cloud_reply_json(response->status, text, "Failed parsing remote-agent response JSON: "));
    // The request's mode and device serve as defaults for a reply that names none; the output mode
    // is copied into the result as requested.
    return parse_remote_agent_reply(request.mode, request.target_device_id, request.audio_output_mode, parsed,
                                    header_credits);
}

// Ignores ASCII case but does not trim, so " both" is not recognised. Unknown and empty values
// give mac_only.
AgentAudioOutput parse_agent_audio_output(std::string_view mode) {
    const std::string m = util::ascii_lower(mode);
    if (m == "silent") return AgentAudioOutput::silent;
    if (m == "clock_speaker") return AgentAudioOutput::clock_speaker;
    if (m == "both") return AgentAudioOutput::both;
    return AgentAudioOutput::mac_only;
}

}  // namespace vantrel::cloud_client
