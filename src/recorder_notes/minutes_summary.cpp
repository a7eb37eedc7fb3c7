/*
 * Turns a transcript into Markdown minutes by trying engines in turn: the cloud chat if allowed,
 * then an Ollama server, then fixed rules that need no network. Both chat functions build the same
 * prompt, pull the text out of the JSON reply and hand it to the Markdown renderer, which fills in
 * sections the model left out from the transcript itself. An engine reports failure as an empty
 * optional, which is what moves control on to the next one. Language and timestamp are settled
 * once at the start, so each engine works with the same values.
 */
#include "recorder_notes/minutes_summary.hpp"

#include <array>

#include "cloud_client/cloud_http.hpp"
#include "settings/language.hpp"
#include "speech/transcribe.hpp"
#include "speech/transcript_layout.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::recorder_notes {
namespace {

namespace cc = cloud_client;

// The three tables are filled by position in the field order of MinutesTexts. The fields are all
// string views, so two swapped lines still compile and merely put a text in the wrong place; a new
// field needs its text at the same position in each table.
constexpr MinutesTexts kEnglish{
    "Meeting Minutes",
    "Generated",
    "Source",
    "Engine",
    "Summary",
    "Key Discussion",
    "Full Transcript",
    "Follow up on key action items and owners discussed in the meeting",
    "This recording is concise; please review the full transcript below.",
    "Review and confirm key conclusions and milestones from this recording",
    "Share this Markdown meeting summary with collaborators",
};
constexpr MinutesTexts kSimplified{
    "会议纪要",
    "生成时间",
    "源文件",
    "处理引擎",
    "会议摘要",
    "关键讨论",
    "原始转写正文",
    "跟进确认会议中讨论的重点任务与负责人",
    "本次录音转写内容较短，请核对下方原始转写正文。",
    "梳理并确认本次录音中的核心结论与时间节点",
    "向相关协作成员同步本份 Markdown 会议纪要",
};
constexpr MinutesTexts kTraditional{
    "會議紀要",
    "產生時間",
    "來源檔案",
    "處理引擎",
    "會議摘要",
    "關鍵討論",
    "原始轉寫正文",
    "跟進確認會議中討論的重點任務與負責人",
    "本次錄音轉寫內容較短，請核對下方原始轉寫正文。",
    "梳理並確認本次錄音中的核心結論與時間節點",
    "向相關協作成員同步本份 Markdown 會議紀要",
};
// Indexed by the numeric value of MinutesLanguage, so the order has to stay en, zh_cn, zh_tw. The
// headings asked for here are the ones render_minutes_markdown looks for in the reply; "Action
// Items" stays English in all three because that test matches it in this exact spelling. Change a
// heading here and there together.
constexpr std::string_view kSystemPrompts[] = {
    "You are a concise technical and product meeting-minutes assistant. Summarize the provided transcript into structured English Markdown meeting minutes with these exact H2 headings:\n## Summary\n## Key Discussion\n## Action Items\nUse `- ` bullets under Key Discussion and `- [ ] task (owner/due date if mentioned)` checkboxes under Action Items. Never invent facts not present in the transcript.",
    "你是专业的技术与产品会议纪要助手。请根据提供的录音转写正文，提炼出结构清晰、语言简练的中文 Markdown 会议纪要（若原文为英文可保留关键英文术语）。输出必须包含以下三个二级标题：\n## 会议摘要\n## 关键讨论\n## Action Items\n其中关键讨论使用 `- ` 列表，Action Items 必须使用 `- [ ] 任务描述（负责人/截止时间如有提及）` 复选框格式。严禁编造原文未提及的事实。",
    "你是專業的技術與產品會議紀要助手。請根據提供的錄音轉寫正文，提煉出結構清晰、語言簡練的繁體中文 Markdown 會議紀要（若原文為英文可保留關鍵英文術語）。輸出必須包含以下三個二級標題：\n## 會議摘要\n## 關鍵討論\n## Action Items\n其中關鍵討論使用 `- ` 列表，Action Items 必須使用 `- [ ] 任務描述（負責人/截止時間如有提及）` 核取方塊格式。嚴禁編造原文未提及的事實。",
};

// The size must equal the number of entries: with too few, the rest would be empty views, and an
// empty keyword is found in every sentence. Latin entries must be lower case because
// is_action_item lowers the sentence before searching. The space in "will " keeps "willing" from
// matching.
constexpr std::array<std::string_view, 29> kActionKeywords = {
    "需要", "请",   "负责",   "待办",      "跟进",    "确认",   "提交",   "完成",     "准备",   "安排",
    "上线", "发布", "修复",   "补充",      "对接",    "明天",   "本周",   "下周",     "周",     "todo",
    "action", "follow up", "need to", "should", "must", "will ", "assign", "deadline", "next step"};

std::string_view trimmed(std::string_view text) { return util::trim_unicode(text); }

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Title line and the three metadata lines both Markdown forms share.
void append_head(std::string& md, const MinutesTexts& t, std::string_view file_name, std::string_view engine_label,
                 std::string_view generated_at) {
    // For a file a.wav in English this starts "# Meeting Minutes · a.wav", followed by a bullet
    // each for the time, the source and the engine.
    md += "# ";
    md += t.title;
    md += " · ";
    md += file_name;
    md += "\n\n- **";
    md += t.generated;
    md += "**: ";
    md += generated_at;
    md += "\n- **";
    md += t.source;
    md += "**: `";
    md += file_name;
    md += "`\n- **";
    md += t.engine;
    md += "**: `";
    md += engine_label;
    md += "`\n\n";
}

// The pointer refers into the object, so the object has to outlive it. Null stands for an absent
// member.
const util::Json* member(const util::Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Accepts null so that the result of member() can be passed straight in. An absent, non-string or
// blank value all give nothing; otherwise the text comes back trimmed, as a copy of its own.
std::optional<std::string> nonblank_string(const util::Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view t = trimmed(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

util::Json chat_messages(const MinutesPrompt& prompt) {
    return util::Json::array({util::Json{{"role", "system"}, {"content", prompt.system}},
                              util::Json{{"role", "user"}, {"content", prompt.user}}});
}

// A 2xx reply that arrived whole and reads as JSON.
std::optional<util::Json> json_reply(const Result<util::HttpResponse>& sent) {
    // The test of the result itself must come first, since the other two read the response inside
    // it. A body cut short or over the size limit is dropped here before parsing.
    if (!sent || !sent->is_2xx() || sent->body_error != util::HttpBodyError::none) return std::nullopt;
    auto parsed = util::parse_json_strict(sent->body);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// Each failure returns nothing, and summarize_minutes then goes on to Ollama. Without a token no
// request is built at all.
std::optional<MinutesSummary> cloud_chat(std::string_view file_name, std::string_view transcript,
                                         const settings::DesktopSettings& settings, MinutesLanguage language,
                                         const MinutesSummaryOptions& options, const std::string& generated_at) {
    const std::string_view token = trimmed(settings.cloud_api_token);
    if (token.empty()) return std::nullopt;
    auto client = cc::cloud_http_client(options.limits.cloud_total_ms, kMinutesReplyMaxBytes,
                                        options.limits.cloud_connect_ms);
    if (!client) return std::nullopt;
    const MinutesPrompt prompt = minutes_system_prompt(file_name, transcript, language);
    const util::Json body{{"max_tokens", 1800}, {"messages", chat_messages(prompt)}, {"stream", false},
                          {"temperature", 0.3}};
    util::HttpRequest request = cc::cloud_json_request(
        "POST", cc::normalize_cloud_base_url(settings.cloud_base_url) + "/api/v1/cloud/chat", body);
    cc::cloud_bearer_auth(request, token);
    const auto sent = (*client)->send(request);
    const std::optional<util::Json> reply = json_reply(sent);
    if (!reply) return std::nullopt;
    // A 2xx reply can still report failure in its body. Only a boolean false counts: a missing
    // "ok", or one of another type, lets the reply through.
    if (reply->is_object()) {
        const util::Json* ok = member(*reply, "ok");
        if (ok && ok->is_boolean() && !ok->get<bool>()) return std::nullopt;
    }
    const std::optional<std::string> text = extract_llm_reply_text(*reply);
    if (!text) return std::nullopt;
    // The balance in the body wins; the header is read only if the body has no numeric one.
    // Reading the header from the response is valid here because json_reply has returned a value,
    // which it does only for a request that succeeded.
    std::optional<std::int64_t> credits;
    if (reply->is_object()) {
        const util::Json* body_credits = member(*reply, "credits_remaining");
        if (body_credits && body_credits->is_number()) credits = speech::json_rounded_integer(body_credits);
    }
    if (!credits) credits = cc::read_credit_header(*sent, cc::kCreditsRemainingHeader);
    return MinutesSummary{render_minutes_markdown(file_name, transcript, *text, kCloudChatLabel, language, generated_at),
                          std::string(kCloudChatLabel), credits};
}

std::optional<MinutesSummary> ollama_chat(std::string_view file_name, std::string_view transcript,
                                          const settings::DesktopSettings& settings, MinutesLanguage language,
                                          const MinutesSummaryOptions& options, const std::string& generated_at) {
    // Trailing slashes go so that appending "/api/chat" doesn't double them. The emptiness test
    // has to follow the loop: a setting of just "/" is reduced to nothing and then takes the
    // default.
    std::string_view base = trimmed(settings.ollama_base_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) base = kDefaultOllamaBaseUrl;
    std::string_view model = trimmed(settings.ollama_model);
    if (model.empty()) model = kDefaultOllamaModel;

    util::HttpClientOptions client_options;
    client_options.connect_timeout_ms = options.limits.ollama_connect_ms;
    client_options.request_timeout_ms = options.limits.ollama_total_ms;
    // With redirects off, a 3xx answer comes back as it is and fails the 2xx test in json_reply,
    // so the transcript isn't sent on to another address.
    client_options.follow_redirects = false;
    client_options.use_proxy = false;
    client_options.max_body_bytes = kMinutesReplyMaxBytes;
    auto client = util::HttpClient::create(client_options);
    if (!client) return std::nullopt;
    const MinutesPrompt prompt = minutes_system_prompt(file_name, transcript, language);
    const util::Json body{{"messages", chat_messages(prompt)}, {"model", std::string(model)}, {"stream", false}};
    util::HttpRequest request =
        cc::cloud_json_request("POST", std::string(base) + "/api/chat", body);
    const std::optional<util::Json> reply = json_reply((*client)->send(request));
    if (!reply) return std::nullopt;
    const std::optional<std::string> text = extract_llm_reply_text(*reply);
    if (!text) return std::nullopt;
    // The label names the model actually asked for, defaults included, for example
    // "ollama:qwen2.5:7b". The same label goes into the Markdown and into the result.
    const std::string label = "ollama:" + std::string(model);
    return MinutesSummary{render_minutes_markdown(file_name, transcript, *text, label, language, generated_at), label,
                          std::nullopt};
}

}  // namespace

// Whatever doesn't normalise to one of the two Chinese codes gets English minutes.
MinutesLanguage minutes_language(std::string_view language_setting) {
    const std::string_view ui = settings::normalize_ui_language(language_setting);
    if (ui == "zh-TW") return MinutesLanguage::zh_tw;
    if (ui == "zh-CN") return MinutesLanguage::zh_cn;
    return MinutesLanguage::en;
}

// The tables are constants of static lifetime, so callers may keep the reference. A value outside
// the enum also ends at English.
const MinutesTexts& minutes_texts(MinutesLanguage language) {
    switch (language) {
        case MinutesLanguage::zh_cn: return kSimplified;
        case MinutesLanguage::zh_tw: return kTraditional;
        case MinutesLanguage::en: break;
    }
    return kEnglish;
}

MinutesPrompt minutes_system_prompt(std::string_view file_name, std::string_view transcript,
                                    MinutesLanguage language) {
    std::string_view file_label = "Recording file: ";
    std::string_view transcript_label = "\n\nTranscript:\n";
    if (language == MinutesLanguage::zh_cn) {
        file_label = "录音文件名: ";
        transcript_label = "\n\n转写正文:\n";
    } else if (language == MinutesLanguage::zh_tw) {
        file_label = "錄音檔名: ";
        transcript_label = "\n\n轉寫正文:\n";
    }
    // For a.wav in English the user message reads "Recording file: a.wav", a blank line,
    // "Transcript:" and then the transcript unchanged.
    std::string user(file_label);
    user += file_name;
    user += transcript_label;
    user += transcript;
    return MinutesPrompt{std::string(kSystemPrompts[static_cast<std::size_t>(language)]), std::move(user)};
}

std::optional<std::string> extract_llm_reply_text(const util::Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    // The first of these that is present decides, whatever it holds.
    for (const std::string_view name : {"reply", "content", "text", "markdown", "response"}) {
        const util::Json* value = member(reply, name);
        if (!value) continue;
        if (auto text = nonblank_string(value)) return text;
        break;
    }
    // Also reached when a flat member was present but blank. So {"content": "", "message":
    // {"content": "Hi"}} gives "Hi", while {"reply": "", "text": "Hi"} gives nothing, because
    // "reply" ended the loop above.
    if (const util::Json* message = member(reply, "message"); message && message->is_object())
        if (auto text = nonblank_string(member(*message, "content"))) return text;
    // Only the first choice is looked at. The emptiness test must precede front(), which is
    // undefined on an empty array.
    if (const util::Json* choices = member(reply, "choices");
        choices && choices->is_array() && !choices->empty() && choices->front().is_object())
        if (const util::Json* message = member(choices->front(), "message"); message && message->is_object())
            if (auto text = nonblank_string(member(*message, "content"))) return text;
    return std::nullopt;
}

// Cuts after sentence marks and at line breaks, keeping the mark and dropping the break. "v1.5 is
// out. Ship it!" gives "v1.5 is out." and "Ship it!": the dot inside 1.5 is followed by a digit,
// not by white space. Pieces that are blank after trimming are left out, so blank lines add
// nothing.
std::vector<std::string> split_sentences(std::string_view text) {
    std::vector<std::string> sentences;
    std::string current;
    auto close = [&] {
        const std::string_view t = trimmed(current);
        if (!t.empty()) sentences.emplace_back(t);
        current.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        // A broken byte is a character of its own that ends nothing.
        char32_t cp = 0;
        const std::size_t len = util::decode_utf8_lossy_at(text, i, cp);
        if (cp == U'\n') {
            close();
            i += len;
            continue;
        }
        current.append(text.substr(i, len));
        i += len;
        // Full-width marks end a sentence at once, since Chinese text puts no space after them.
        // The ASCII marks need white space or the end of the text behind them, which protects
        // decimals and file names.
        if (cp == U'。' || cp == U'！' || cp == U'？') {
            close();
        } else if (cp == U'!' || cp == U'.' || cp == U'?') {
            char32_t next = 0;
            const bool last = i >= text.size();
            // The index already points past the mark, so this peeks at the next character without
            // consuming it. In "Wait... ok" only the third dot closes.
            if (last || (util::decode_utf8_at(text, i, next) != 0 && util::is_unicode_whitespace(next))) close();
        }
    }
    // Text after the last mark or line break becomes a sentence too.
    close();
    return sentences;
}

// A plain substring search after lowering ASCII letters: "Need to" matches, and so does a keyword
// inside a longer word, such as "action" in "transaction".
bool is_action_item(std::string_view sentence) {
    const std::string lower = util::ascii_lower(sentence);
    for (const std::string_view keyword : kActionKeywords)
        if (contains(lower, keyword)) return true;
    return false;
}

std::string render_minutes_markdown(std::string_view file_name, std::string_view transcript, std::string_view summary,
                                    std::string_view engine_label, MinutesLanguage language,
                                    std::string_view generated_at) {
    // A blank summary can't be completed section by section, so the rules write the whole
    // document, still under the label passed in.
    const std::string_view s = trimmed(summary);
    if (s.empty()) return render_offline_minutes(file_name, transcript, engine_label, language, generated_at);
    const MinutesTexts& t = minutes_texts(language);
    const std::string formatted = speech::format_transcript_paragraphs(transcript);
    const std::string lower = util::ascii_lower(s);
    // Headings of each language are accepted whatever language was asked for, since a model may
    // answer in another one. The tests look for the words anywhere in the text; the Chinese ones
    // use the original, the English ones the lowered copy.
    const bool has_summary = contains(s, "会议摘要") || contains(s, "會議摘要") || contains(lower, "summary");
    const bool has_discussion = contains(s, "关键讨论") || contains(s, "關鍵討論") || contains(lower, "discussion");
    const bool has_actions = contains(s, "Action Items") || contains(s, "[ ]");
    const bool mentions_transcript =
        contains(s, "原始转写正文") || contains(s, "原始轉寫正文") || contains(lower, "full transcript");

    std::string md;
    // A reply with all three sections is kept as written. Only what it lacks is put around it: a
    // title if it doesn't open with a heading, the transcript if it doesn't mention one, and a
    // closing line.
    if (has_summary && has_discussion && has_actions) {
        if (!s.starts_with("#")) {
            md += "# ";
            md += t.title;
            md += " · ";
            md += file_name;
            md += "\n\n";
        }
        md += s;
        if (!mentions_transcript) {
            md += "\n\n## ";
            md += t.transcript_heading;
            md += "\n\n";
            md += formatted;
        }
        // This form doesn't use append_head, so the time and the engine are shown in the closing
        // line instead.
        md += "\n\n---\n*";
        md += t.generated;
        md += ": ";
        md += generated_at;
        md += " · ";
        md += t.engine;
        md += ": `";
        md += engine_label;
        md += "`*\n";
        return md;
    }

    append_head(md, t, file_name, engine_label, generated_at);
    // The reply lacks at least one section. Without a summary heading, the whole reply is placed
    // under one; the gaps below are then filled from the transcript's sentences, not from the
    // reply.
    if (!has_summary) {
        md += "## ";
        md += t.summary_heading;
        md += "\n\n";
    }
    md += s;
    md += "\n\n";
    const std::vector<std::string> sentences = split_sentences(formatted);
    if (!has_discussion) {
        md += "## ";
        md += t.discussion_heading;
        md += "\n\n";
        for (std::size_t i = 0; i < sentences.size() && i < 6; ++i) md += "- " + sentences[i] + "\n";
        md += "\n";
    }
    if (!has_actions) {
        md += "## Action Items\n\n";
        std::size_t taken = 0;
        // Takes the first five matching sentences in spoken order. If none match, one standard
        // follow-up keeps the section from being empty.
        for (const std::string& sentence : sentences) {
            if (taken == 5) break;
            if (!is_action_item(sentence)) continue;
            md += "- [ ] " + sentence + "\n";
            ++taken;
        }
        if (taken == 0) {
            md += "- [ ] ";
            md += t.default_follow_up;
            md += "\n";
        }
        md += "\n";
    }
    if (!mentions_transcript) {
        md += "## ";
        md += t.transcript_heading;
        md += "\n\n";
        md += formatted;
        md += "\n";
    }
    return md;
}

std::string render_offline_minutes(std::string_view file_name, std::string_view transcript,
                                   std::string_view engine_label, MinutesLanguage language,
                                   std::string_view generated_at) {
    const MinutesTexts& t = minutes_texts(language);
    const std::string p = speech::format_transcript_paragraphs(transcript);
    const std::vector<std::string> sentences = split_sentences(p);

    std::string summary;
    if (sentences.empty()) {
        summary = t.short_summary;
    } else {
        std::size_t total = 0;
        // Takes sentences until there are three or their characters reach 180, checking after each
        // is added, so none is cut. Lengths of 100, 90 and 40 stop after the second, at 190; a
        // first sentence of 500 is used whole.
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            if (i > 0) summary += ' ';
            summary += sentences[i];
            total += util::utf8_char_count(sentences[i]);
            if (i + 1 == 3 || total >= 180) break;
        }
    }

    std::vector<std::string> key_points;
    // Up to eight different sentences of more than three characters, which drops fillers such as
    // "OK.".
    for (const std::string& sentence : sentences) {
        if (key_points.size() == 8) break;
        const std::string_view s = trimmed(sentence);
        if (util::utf8_char_count(s) <= 3) continue;
        if (util::string_list_contains(key_points, s)) continue;
        key_points.emplace_back(s);
    }
    // If each sentence was too short, the whole transcript serves as the single point. An empty
    // transcript leaves the list empty.
    if (key_points.empty() && !p.empty()) key_points.push_back(p);

    std::vector<std::string> actions;
    for (const std::string& sentence : sentences) {
        if (!is_action_item(sentence)) continue;
        const std::string_view s = trimmed(sentence);
        // Compares with the last action kept only, so A, A, B, A becomes A, B, A.
        if (!actions.empty() && actions.back() == s) continue;
        actions.emplace_back(s);
    }
    if (actions.size() > 6) actions.resize(6);
    if (actions.empty()) actions = {std::string(t.rule_action_1), std::string(t.rule_action_2)};

    std::string md;
    append_head(md, t, file_name, engine_label, generated_at);
    md += "## ";
    md += t.summary_heading;
    md += "\n\n";
    md += summary;
    md += "\n\n## ";
    md += t.discussion_heading;
    md += "\n\n";
    for (const std::string& point : key_points) md += "- " + point + "\n";
    md += "\n## Action Items\n\n";
    for (const std::string& action : actions) md += "- [ ] " + action + "\n";
    md += "\n## ";
    md += t.transcript_heading;
    md += "\n\n";
    md += p;
    md += "\n";
    return md;
}

MinutesSummary summarize_minutes(std::string_view file_name, std::string_view transcript, bool use_cloud,
                                 const settings::DesktopSettings& settings, const MinutesSummaryOptions& options) {
    const MinutesLanguage language = minutes_language(settings.language);
    // Taken before the requests, so the minutes show when summarising began, not when a slow
    // engine answered.
    const std::string generated_at = options.now_text ? options.now_text() : util::local_timestamp_iso();
    // The flag governs the cloud alone: Ollama is tried either way, and the rules run only after
    // it has failed too.
    if (use_cloud)
        if (auto cloud = cloud_chat(file_name, transcript, settings, language, options, generated_at)) return *cloud;
    if (auto ollama = ollama_chat(file_name, transcript, settings, language, options, generated_at)) return *ollama;
    return MinutesSummary{render_offline_minutes(file_name, transcript, kOfflineRuleLabel, language, generated_at),
                          std::string(kOfflineRuleLabel), std::nullopt};
}

}  // namespace vantrel::recorder_notes
