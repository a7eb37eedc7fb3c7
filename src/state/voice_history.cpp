/*
 * Keeps the list of recognised voice clips in step with its file and the web interface.
 * add_voice_clip changes the list inside the cell's write call, saves a snapshot there and emits
 * the same snapshot afterwards. Loading runs the other way, from bounded read through strict parse
 * to records, and ends in an empty list on failure. The writer's rules use that same parser, so
 * both directions agree on what a valid file is.
 */
#include "state/voice_history.hpp"

#include <algorithm>

#include "platform/events.hpp"
#include "settings/paths.hpp"
#include "transport/link/clock_mcp.hpp"
#include "util/fs.hpp"

namespace vantrel::state {
namespace {

Result<VoiceClipRecord> read_record(const util::Json& v) {
    return util::read_record_value(VoiceClipRecord{}, v, kVoiceClipRecordMembers);
}

}  // namespace

// 16000 samples give 1000 ms; 40 samples give 2 ms, as the half is dropped.
std::uint64_t voice_clip_duration_ms(std::uint64_t sample_count) {
    // 125 / 2000 is exactly 1 / 16; dividing avoids the overflow of the product.
    return sample_count / 16;
}

std::filesystem::path voice_history_path() { return settings::app_data_dir() / std::string(kVoiceHistoryFileName); }

util::OrderedJson voice_clip_record_to_json(const VoiceClipRecord& r) {
    return util::write_members<util::OrderedJson>(r, kVoiceClipRecordMembers);
}

namespace {
util::OrderedJson history_array(const VoiceHistory& history, std::size_t limit) {
    util::OrderedJson arr = util::OrderedJson::array();
    // Stops at the shorter of the list and the limit. The event form passes the list's own size
    // and so leaves nothing out, while the file form stops at kVoiceHistoryLimit.
    for (std::size_t i = 0; i < history.size() && i < limit; ++i) arr.push_back(voice_clip_record_to_json(history[i]));
    return arr;
}
}  // namespace

std::string voice_history_to_json(const VoiceHistory& history) {
    return util::dump_json(history_array(history, history.size()));
}

std::string voice_history_file_text(const VoiceHistory& history) {
    auto arr = history_array(history, kVoiceHistoryLimit);
    // Transcripts may hold invalid UTF-8; the replace handler substitutes those bytes, where the
    // default one would throw.
    return arr.dump(2, ' ', false, util::OrderedJson::error_handler_t::replace) + "\n";
}

Status save_voice_history(const VoiceHistory& history) { return save_voice_history(history, voice_history_path()); }

namespace {

bool voice_history_text_usable(std::string_view text) { return read_voice_history_json(text).ok(); }

// One bound for the writer and the loader.
constexpr util::DataFileRules kVoiceHistoryFileRules{kMaxVoiceHistoryFileBytes, &voice_history_text_usable};

}  // namespace

Status save_voice_history(const VoiceHistory& history, const std::filesystem::path& path) {
    // The directory comes first because the file is written into it. This failure passes on only
    // its text, whereas a failed write also keeps its code, so callers can tell a file that is too
    // large from other errors.
    if (auto st = util::ensure_private_dir(path.parent_path()); !st)
        return make_error("Failed to create ~/.vantrel: " + st.error().text());
    if (auto st = util::write_data_file(path, voice_history_file_text(history), kVoiceHistoryFileRules); !st)
        return make_error(st.error().code(), "Failed to write voice_history.json: " + st.error().text());
    return {};
}

Result<VoiceHistory> read_voice_history_json(std::string_view text) {
    VANTREL_TRY(util::Json value, util::parse_json_strict(text));
    if (!value.is_array())
        return make_error("invalid type: " + util::describe_json_value(value) + ", expected a sequence");
    VoiceHistory out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // One bad record ends the whole read with its error; the records before it are not
        // returned.
        VANTREL_TRY(VoiceClipRecord rec, read_record(item));
        out.push_back(std::move(rec));
    }
    return out;
}

VoiceHistory load_voice_history() { return load_voice_history(voice_history_path()); }

VoiceHistory load_voice_history(const std::filesystem::path& path) {
    auto text = util::read_file_bounded(path, kVoiceHistoryFileRules.max_bytes);
    // A first start without a file and a file that cannot be read look the same to the caller: an
    // empty history.
    if (!text) return {};
    auto history = read_voice_history_json(*text);
    if (!history) return {};
    return std::move(*history);
}

void add_voice_clip(const platform::EventSink& app, VoiceHistoryCell& history, VoiceClipRecord record) {
    // The changer of the record rule: `list` is a copy of the current list,
    // swapped in after the file write; readers keep reading the old one.
    auto copy = history.write([&](VoiceHistory& list) {
        // Erasing comes before the insertion, otherwise the new record would match its own seq and
        // be removed too. A second clip with seq 7 thus replaces the first and moves to the front.
        std::erase_if(list, [&](const VoiceClipRecord& r) { return r.seq == record.seq; });
        // record is moved from here, so nothing after this line may read it, and the changer can
        // do its work only once.
        list.insert(list.begin(), std::move(record));
        // With 40 clips in the list an addition makes 41, and the last one, the oldest addition,
        // is cut.
        if (list.size() > kVoiceHistoryLimit) list.resize(kVoiceHistoryLimit);
        // Taken after the cut, so the file and the event both carry the list as it now stands.
        auto snapshot = clone_voice_clips(list);
        (void)save_voice_history(snapshot);  // the list keeps the change; the next save repairs the file
        return snapshot;
    });
    (void)emit_voice_history(app, copy);
}

Status emit_voice_history(const platform::EventSink& app, const VoiceHistory& history) {
    return app.emit(platform::kEventVoiceHistory, voice_history_to_json(history));
}

Result<transport::ClockCommandResult> push_voice_transcript_to_clock(const transport::ClockLinkContext& ctx,
                                                                     const transport::ClockRoute& route,
                                                                     std::string_view text) {
    util::Json request = util::Json::object();
    request["action"] = "voice_transcript";
    request["text"] = std::string(text);
    // The same object goes in twice, as the MCP request and as the body for the direct path.
    return transport::send_mcp_command_to_clock(ctx, route, "已回传识别文本至闹钟预览", request,
                                                "/api/v1/agent/voice/transcript", request, 900);
}

}  // namespace vantrel::state
