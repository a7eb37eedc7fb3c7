/*
 * Turns a transcript into a Markdown note with a mindmap, saves it and reports it to an optional
 * webhook. build_recording_note drives it all: it checks the name, renders rule-based texts, asks
 * one chat server for a better summary, and falls back to the rule texts when no reply can be
 * used. The finished note is written to the export folder before the webhook is called, because
 * the webhook's body carries the saved path. A chat or webhook failure does not fail the note; a
 * bad name, folder or write does.
 */
#include "recorder_notes/recording_note.hpp"

#include <filesystem>
#include <system_error>

#include "platform/tls_trust.hpp"
#include "recorder_notes/mindmap.hpp"
#include "recorder_notes/pipeline_config.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultOllamaBase = "http://127.0.0.1:11434";
constexpr std::string_view kDefaultOllamaNoteModel = "qwen2.5:7b";
constexpr std::string_view kChatSuffix = "/chat/completions";
constexpr std::size_t kChatReplyMaxBytes = 4u << 20;
// Only the status of the webhook's answer counts.
constexpr std::size_t kWebhookReplyMaxBytes = 64u << 10;
// The outline takes up to six bookmarks and six transcript lines, each line cut to 48 characters;
// summaries take up to five lines, uncut.
constexpr std::size_t kOutlineItems = 6;
constexpr std::size_t kSummaryItems = 5;
constexpr std::size_t kOutlineLineChars = 48;
// Notes are documents for the user's other tools, as a plain write under the
// usual umask would leave them.
constexpr mode_t kNoteFileMode = 0644;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Splits at line feeds, trims each piece and drops the blank ones, so "a\n\n b" gives "a" and "b".
// The text after the last line feed counts as a line too, because substr with npos takes all that
// is left.
std::vector<std::string> transcript_lines(std::string_view transcript) {
    std::vector<std::string> lines;
    for (bool more = true; more;) {
        const auto lf = transcript.find('\n');
        const std::string_view piece = util::trim_unicode(transcript.substr(0, lf));
        if (!piece.empty()) lines.emplace_back(piece);
        more = lf != std::string_view::npos;
        if (more) transcript.remove_prefix(lf + 1);
    }
    return lines;
}

// Pads to at least two digits but never cuts: 5 gives "05" and 125 stays "125".
std::string two_digits(std::uint32_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Makes a bullet list without a final line feed, which the callers add. `when_empty` is used as it
// stands, so it has to bring its own "- ".
std::string first_lines_list(const std::vector<std::string>& lines, std::string_view when_empty) {
    if (lines.empty()) return std::string(when_empty);
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < kSummaryItems; ++i) {
        if (i > 0) out += '\n';
        out += "- " + lines[i];
    }
    return out;
}

// Guards the name that later becomes part of the note's file name: a separator or ".." could lead
// out of the export folder.
bool is_refused_name(std::string_view name) {
    return name.empty() || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
           name.find('\\') != std::string_view::npos || util::has_control_or_invalid(name);
}

// For texts and JSON only: bytes that are not valid UTF-8 are replaced, so the result may not open
// the file. File access goes through the fs::path itself.
std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

struct ChatTarget {
    NoteProvider provider = NoteProvider::local_ollama;
    std::string url;
    std::string model;
    std::string key;  // empty: no Authorization
};

// Picks the one server to ask. The user's own service needs both a key and a base address; if
// either is blank after trimming, the local server is used, and without a key.
ChatTarget chat_target(const settings::DesktopSettings& settings) {
    const std::string key = trimmed(settings.whisper_api_key);
    const std::string base = trimmed(settings.whisper_base_url);
    if (!key.empty() && !base.empty()) {
        std::string url = strip_trailing_slashes(base);
        // Accepts a base address or the full endpoint: a base ending in "/v1/" loses the slash and
        // gains the suffix, while one already ending in the suffix stays as it is.
        if (!url.ends_with(kChatSuffix)) url += kChatSuffix;
        return {NoteProvider::byok_llm, std::move(url), std::string(kByokNoteModel), key};
    }
    std::string url = strip_trailing_slashes(trimmed(settings.ollama_base_url));
    // Tested after the slashes are stripped, so a setting of just "/" also gets the default.
    if (url.empty()) url = kDefaultOllamaBase;
    std::string model = trimmed(settings.ollama_model);
    if (model.empty()) model = kDefaultOllamaNoteModel;
    return {NoteProvider::local_ollama, url + "/v1/chat/completions", std::move(model), {}};
}

// The trimmed text of the first choice's message, or nothing.
std::optional<std::string> chat_reply_text(std::string_view body) {
    auto reply = util::parse_json_strict(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    // Each level is checked for presence and type before the next step down, so an error object,
    // an empty choice list or a null content gives nothing instead of failing on access.
    const auto choices = reply->find("choices");
    if (choices == reply->end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return std::nullopt;
    const auto message = choices->front().find("message");
    if (message == choices->front().end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    std::string text = trimmed(content->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

// One request; every failure is nothing. Neither chat follows a redirect,
// so the key reaches only the address the user entered; the local server is
// reached without a proxy.
std::optional<std::string> chat_summary(const ChatTarget& target, NoteTemplate note_template,
                                        std::string_view trimmed_file_name, std::string_view transcript,
                                        std::int64_t total_ms) {
    util::HttpClientOptions options;
    // Connecting gets the same limit as the whole request, so the total is what bounds the wait.
    options.connect_timeout_ms = total_ms;
    options.request_timeout_ms = total_ms;
    options.follow_redirects = false;
    options.use_proxy = target.provider == NoteProvider::byok_llm;
    options.max_body_bytes = kChatReplyMaxBytes;
    if (target.provider == NoteProvider::byok_llm) options.ca_file = platform::tls_trust_settings().ca_file;
    auto client = util::HttpClient::create(options);
    if (!client) return std::nullopt;

    std::string user = "Recording file: ";
    user += trimmed_file_name;
    // The transcript is sent whole and untrimmed; the line limits used for the rule-based texts do
    // not apply here.
    user += "\nTranscript:\n";
    user += transcript;
    const util::Json body{
        {"messages", util::Json::array({util::Json{{"content", std::string(recording_note_system_prompt(note_template))},
                                                   {"role", "system"}},
                                        util::Json{{"content", std::move(user)}, {"role", "user"}}})},
        {"model", target.model},
        {"temperature", 0.3},
    };
    util::HttpRequest request;
    request.method = "POST";
    request.url = target.url;
    request.headers.push_back({"Content-Type", "application/json"});
    // A key with a line break is refused by the client, never sent.
    if (!target.key.empty()) request.headers.push_back({"Authorization", "Bearer " + target.key});
    request.body = util::dump_json(body);
    auto response = (*client)->send(request);
    // A body error is refused even with a 2xx status, since a reply cut off or over the size limit
    // must not become the note.
    if (!response || !response->is_2xx() || response->body_error != util::HttpBodyError::none) return std::nullopt;
    return chat_reply_text(response->body);
}

// Needs a note that is already saved, because saved_md_path is part of the body. Bookmarks are
// sent as plain seconds, not as the "MM:SS" text used in the note.
util::Json webhook_body(const RecordingNote& note, std::string_view transcript,
                        std::span<const std::uint32_t> bookmarks) {
    util::Json marks = util::Json::array();
    for (std::uint32_t b : bookmarks) marks.push_back(b);
    return util::Json{
        {"event", std::string(kNoteWebhookEvent)},
        {"filename", note.filename},
        {"template", std::string(note_template_text(note.note_template))},
        {"provider", std::string(note_provider_text(note.provider))},
        {"saved_md_path", note.saved_md_path},
        {"bookmarks_sec", std::move(marks)},
        {"transcript", std::string(transcript)},
        {"note_markdown", note.note_markdown},
        {"mindmap_mermaid", note.mindmap_mermaid},
    };
}

// "HTTP <status>" for any answer, "ERR: <client text>" when none came, none
// when no webhook is set. No redirect is followed, so the token reaches only
// the configured address; a token with a line break is refused by the
// client ("invalid header Authorization"), its value never shown.
std::optional<std::string> post_webhook(const RecorderPipelineConfig& config, const util::Json& body,
                                        std::int64_t total_ms) {
    const std::string& url = config.webhook_url;
    // The scheme is matched in lower case only. An empty or other address counts as no webhook and
    // leaves the status unset.
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
    util::HttpClientOptions options;
    options.connect_timeout_ms = total_ms;
    options.request_timeout_ms = total_ms;
    options.follow_redirects = false;
    options.use_proxy = true;
    // The client is made for this one request, so there is nothing to keep a connection open for.
    options.reuse_connections = false;
    options.max_body_bytes = kWebhookReplyMaxBytes;
    options.ca_file = platform::tls_trust_settings().ca_file;
    auto client = util::HttpClient::create(options);
    if (!client) return std::nullopt;
    util::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Content-Type", "application/json"});
    if (!config.webhook_token.empty()) request.headers.push_back({"Authorization", "Bearer " + config.webhook_token});
    request.body = util::dump_json(body);
    auto response = (*client)->send(request);
    // A failed delivery becomes a status text instead of an error, because the note is already on
    // disk by now.
    if (!response) return "ERR: " + response.error().text();
    return "HTTP " + std::to_string(response->status);
}

}  // namespace

// These texts go into the file name, the front matter and both JSON bodies, and note_template_of
// reads them back, so the two functions must change together. The switch has no default, so a
// compiler can warn when a new template is left out.
std::string_view note_template_text(NoteTemplate value) {
    switch (value) {
        case NoteTemplate::todos: return "todos";
        case NoteTemplate::mindmap: return "mindmap";
        case NoteTemplate::insights: return "insights";
        case NoteTemplate::meeting: break;
    }
    return "meeting";
}

// The inverse of note_template_text. The match is case-sensitive, and an unknown or empty id gives
// the meeting template instead of an error.
NoteTemplate note_template_of(std::string_view id) {
    const std::string_view t = util::trim_unicode(id);
    if (t == "todos") return NoteTemplate::todos;
    if (t == "mindmap") return NoteTemplate::mindmap;
    if (t == "insights") return NoteTemplate::insights;
    return NoteTemplate::meeting;
}

std::string_view note_provider_text(NoteProvider value) {
    switch (value) {
        case NoteProvider::byok_llm: return "byok_llm";
        case NoteProvider::local_ollama: return "local_ollama";
        case NoteProvider::offline_fallback: break;
    }
    return "offline_fallback";
}

// Removes one known extension, in lower case only: "talk.pelk" gives "talk", "talk.wav.pelk" gives
// "talk.wav", and "talk.mp3" stays whole.
std::string recording_note_stem(std::string_view name) {
    if (name.ends_with(".pelk")) return std::string(name.substr(0, name.size() - 5));
    if (name.ends_with(".wav")) return std::string(name.substr(0, name.size() - 4));
    return std::string(name);
}

// Minutes do not roll over into hours: 75 seconds gives "01:15" and 3725 gives "62:05".
std::string bookmark_time_text(std::uint32_t seconds) { return two_digits(seconds / 60) + ":" + two_digits(seconds % 60); }

// The mindmap prompt asks for headings and bullets only, because that reply is used directly as
// the outline for the Mermaid diagram.
std::string_view recording_note_system_prompt(NoteTemplate value) {
    switch (value) {
        case NoteTemplate::todos:
            return "You extract clear, actionable Markdown checklists (`- [ ] ...`) from voice transcripts. Reply in "
                   "the same language as the transcript.";
        case NoteTemplate::mindmap:
            return "You convert a voice transcript into a clean hierarchical Markdown mindmap outline ONLY: exactly "
                   "one `# Root Topic`, 3-5 `## Branch` headings, and concise `- Leaf` bullet points under each "
                   "branch (max 12 words per node). Reply in the same language as the transcript. No code fences.";
        case NoteTemplate::insights:
            return "You distill key insights, quotes, and structured takeaways in concise Markdown from voice "
                   "transcripts. Reply in the same language as the transcript.";
        case NoteTemplate::meeting: break;
    }
    return "You write concise, structured Markdown meeting minutes (Topic, Key Decisions, Discussion Points, Action "
           "Items `- [ ]`) from voice transcripts. Reply in the same language as the transcript.";
}

// Builds its texts from the transcript and bookmarks alone, without any network. The outline is
// needed even when a chat reply arrives, since templates other than mindmap draw their diagram
// from it; the summary is used only when there is no reply.
RuleNoteTexts render_recording_note_markdown(std::string_view trimmed_file_name, NoteTemplate note_template,
                                             std::string_view transcript, std::span<const std::uint32_t> bookmarks) {
    const std::string stem = recording_note_stem(trimmed_file_name);
    const std::vector<std::string> lines = transcript_lines(transcript);

    RuleNoteTexts out;
    out.outline = "# " + stem + "\n";
    if (!bookmarks.empty()) {
        out.outline += "## Bookmarks\n";
        for (std::size_t i = 0; i < bookmarks.size() && i < kOutlineItems; ++i)
            out.outline += "- " + bookmark_time_text(bookmarks[i]) + "\n";
    }
    out.outline += "## Transcript Highlights\n";
    if (lines.empty()) out.outline += "- (No speech transcript captured yet)\n";
    // The cut is counted in characters but made in bytes, so it cannot split one: 48 characters of
    // three bytes each keep 144 bytes.
    for (std::size_t i = 0; i < lines.size() && i < kOutlineItems; ++i)
        out.outline += "- " + lines[i].substr(0, util::utf8_prefix_bytes(lines[i], kOutlineLineChars)) + "\n";

    switch (note_template) {
        case NoteTemplate::insights:
            out.summary = "## Key Insights (" + stem + ")\n\n" +
                          first_lines_list(lines,
                                           "- Offline recording saved without LLM key; configure Ollama or BYOK API "
                                           "key for AI insights.") +
                          "\n";
            break;
        // For this template the outline is itself the note, so both texts are the same.
        case NoteTemplate::mindmap: out.summary = out.outline; break;
        case NoteTemplate::todos:
            out.summary = "## Action Items (" + stem + ")\n\n";
            if (lines.empty()) out.summary += "- [ ] Review recording audio\n";
            for (std::size_t i = 0; i < lines.size() && i < kSummaryItems; ++i) out.summary += "- [ ] " + lines[i] + "\n";
            break;
        case NoteTemplate::meeting:
            // The counts cover everything, not just what is listed: seven transcript lines give
            // "Segments" 7 with five highlights below.
            out.summary = "## Meeting Summary (" + stem + ")\n\n- **Segments**: " + std::to_string(lines.size()) +
                          "\n- **Bookmarks**: " + std::to_string(bookmarks.size()) + "\n\n### Highlights\n" +
                          first_lines_list(lines,
                                           "- (Configure Ollama or BYOK API key in Desktop Settings for AI summary)") +
                          "\n";
            break;
    }
    return out;
}

util::OrderedJson recording_note_json(const RecordingNote& note) {
    util::OrderedJson j = util::OrderedJson::object();
    // Fixed, because a note that could not be built is returned as an error and does not get here.
    j["ok"] = true;
    j["filename"] = note.filename;
    j["template"] = std::string(note_template_text(note.note_template));
    j["provider_used"] = std::string(note_provider_text(note.provider));
    j["saved_md_path"] = note.saved_md_path;
    j["note_markdown"] = note.note_markdown;
    j["mindmap_outline"] = note.mindmap_outline;
    j["mindmap_mermaid"] = note.mindmap_mermaid;
    // The key is written even without a webhook, as null, so readers find the same set of keys
    // each time.
    if (note.webhook_status) j["webhook_status"] = *note.webhook_status;
    else j["webhook_status"] = nullptr;
    return j;
}

// Lays out the saved file: front matter, the note, the Mermaid block, then bookmarks and
// transcript if there are any. Unlike the outline, it lists all the bookmarks and the full trimmed
// transcript.
std::string recording_note_file_text(const RecordingNote& note, std::string_view stem, std::string_view transcript,
                                     std::span<const std::uint32_t> bookmarks) {
    // Values go between the quotes without any escaping.
    auto field = [](std::string_view key, std::string_view value) {
        return std::string(key) + ": \"" + std::string(value) + "\"\n";
    };
    std::string md = "---\n";
    md += field("title", stem);
    md += field("source", kNoteSource);
    md += field("audio", note.filename);
    md += field("template", note_template_text(note.note_template));
    md += field("provider", note_provider_text(note.provider));
    md += "---\n\n";
    md += note.note_markdown;
    md += "\n\n## Mindmap (Mermaid)\n\n```mermaid\n";
    md += note.mindmap_mermaid;
    md += "\n```\n";
    if (!bookmarks.empty()) {
        md += "\n## Bookmarks\n\n";
        for (std::uint32_t b : bookmarks) md += "- \xF0\x9F\x9A\xA9 " + bookmark_time_text(b) + "\n";
    }
    const std::string_view t = util::trim_unicode(transcript);
    if (!t.empty()) {
        md += "\n## Transcript\n\n";
        md += t;
        md += "\n";
    }
    return md;
}

// The order of steps matters: the name is checked before it is used, the diagram is made from the
// final outline, and the file is written before the webhook is told of it. The chat and the
// webhook have separate time limits, so one call can take as long as both together.
Result<RecordingNote> build_recording_note(std::string_view filename, std::string_view transcript,
                                           std::span<const std::uint32_t> bookmarks, std::string_view template_id,
                                           const settings::DesktopSettings& settings,
                                           const RecordingNoteLimits& limits) {
    RecordingNote note;
    note.filename = trimmed(filename);
    // A control character (a line feed) in the name would add front-matter lines.
    if (is_refused_name(note.filename)) return make_error("Invalid recording filename");
    note.note_template = note_template_of(template_id);
    const std::string stem = recording_note_stem(note.filename);

    const RuleNoteTexts rules = render_recording_note_markdown(note.filename, note.note_template, transcript, bookmarks);
    std::optional<std::string> summary;
    // With a blank transcript there is nothing to summarise, so no server is asked and the rule
    // texts are used.
    if (!util::trim_unicode(transcript).empty()) {
        const ChatTarget target = chat_target(settings);
        summary = chat_summary(target, note.note_template, note.filename, transcript, limits.chat_total_ms);
        // Set only when a reply came, so the saved provider names the one whose text is in the
        // note. A failed chat is not tried on the other server; it ends as offline_fallback.
        if (summary) note.provider = target.provider;
    }
    if (summary) {
        note.note_markdown = std::move(*summary);
        // Reads note_markdown, not `summary`, which was moved from on the line above. For the
        // mindmap template the reply is the outline; for the others the reply is prose, so the
        // rule-based outline is used.
        note.mindmap_outline = note.note_template == NoteTemplate::mindmap ? note.note_markdown : rules.outline;
    } else {
        note.provider = NoteProvider::offline_fallback;
        note.note_markdown = rules.summary;
        note.mindmap_outline = rules.outline;
    }
    note.mindmap_mermaid = markdown_to_mindmap(note.mindmap_outline, stem);

    // Read after the chat, so a change of folder or webhook made during a long wait still applies
    // to this note.
    const RecorderPipelineConfig config = load_recorder_pipeline_config();
    const std::string folder_text = expand_home_path(config.export_dir);
    const fs::path folder(folder_text);
    std::error_code ec;
    // An empty folder is made an error here, because joining it with the file name would give a
    // relative path and put the note in the working directory.
    if (folder.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else fs::create_directories(folder, ec);
    if (ec) return make_error("Failed creating export dir " + folder_text + ": " + ec.message());

    const fs::path file = folder / (stem + "_" + std::string(note_template_text(note.note_template)) + ".md");
    note.saved_md_path = path_text(file);
    // Atomic, so the LAN routes never read half a note.
    if (auto written = util::write_file_atomic(file, recording_note_file_text(note, stem, transcript, bookmarks),
                                               kNoteFileMode);
        !written)
        return make_error("Failed writing note " + note.saved_md_path + ": " + written.error().text());

    // Comes last and can only set the status. The saved file does not hold this status; it is
    // found in the returned note.
    note.webhook_status = post_webhook(config, webhook_body(note, transcript, bookmarks), limits.webhook_total_ms);
    return note;
}

Result<RecordingNote> build_recording_note(std::string_view filename, std::string_view transcript,
                                           std::span<const std::uint32_t> bookmarks, std::string_view template_id,
                                           const state::AppState& state) {
    // The settings are taken once for the whole build, and the time limits are left at their
    // defaults.
    return build_recording_note(filename, transcript, bookmarks, template_id, state.settings.snapshot());
}

}  // namespace vantrel::recorder_notes
