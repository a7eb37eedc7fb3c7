/*
 * Keeps a short newest-first list of spoken texts in one JSON file. A save reads the stored inbox,
 * puts its entry at the front, drops the oldest beyond the limit and rewrites the whole file,
 * under one process-wide mutex. The reader serves both as the loader and, through
 * inbox_text_usable, as the test in the rules given to write_data_file, so a change to what it
 * accepts reaches saving as well.
 */
#include "lan_realtime/voice_inbox.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "settings/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::lan_realtime {
namespace {

// Two saves of this process must not read the same old file and drop each
// other's entry.
std::mutex g_inbox_mutex;

util::OrderedJson entry_json(const VoiceInboxEntry& e) {
    return util::write_members<util::OrderedJson>(e, kVoiceInboxEntryMembers);
}

bool inbox_text_usable(std::string_view text) { return read_voice_inbox_json(text).ok(); }

constexpr util::DataFileRules kVoiceInboxFileRules{kMaxVoiceInboxFileBytes, &inbox_text_usable};

}  // namespace

std::filesystem::path voice_inbox_path() { return settings::app_data_dir() / std::string(kVoiceInboxFileName); }

Result<VoiceInboxFile> read_voice_inbox_json(std::string_view text) {
    if (text.size() > kMaxVoiceInboxFileBytes) return make_error("voice_inbox.json is too large");
    VANTREL_TRY(util::Json root, util::parse_json_strict(text));
    if (!root.is_object()) return make_error("invalid type: " + util::describe_json_value(root) + ", expected struct VoiceInboxFile");
    VoiceInboxFile inbox;
    // A missing latest and a null one both leave the optional empty, but one that is present and
    // malformed fails the whole read.
    if (auto latest = root.find("latest"); latest != root.end() && !latest->is_null()) {
        VANTREL_TRY(VoiceInboxEntry e, util::read_record_value(VoiceInboxEntry{}, *latest, kVoiceInboxEntryMembers));
        inbox.latest = std::move(e);
    }
    auto messages = root.find("messages");
    if (messages == root.end()) return make_error("missing field `messages`");
    if (!messages->is_array())
        return make_error("invalid type: " + util::describe_json_value(*messages) + ", expected a sequence");
    // One bad entry refuses the whole file; no partial list is returned.
    for (const auto& item : *messages) {
        VANTREL_TRY(VoiceInboxEntry e, util::read_record_value(VoiceInboxEntry{}, item, kVoiceInboxEntryMembers));
        inbox.messages.push_back(std::move(e));
    }
    return inbox;
}

std::string voice_inbox_file_text(const VoiceInboxFile& inbox) {
    util::OrderedJson root = util::OrderedJson::object();
    root["latest"] = inbox.latest ? entry_json(*inbox.latest) : util::OrderedJson(nullptr);
    util::OrderedJson messages = util::OrderedJson::array();
    for (const auto& e : inbox.messages) messages.push_back(entry_json(e));
    root["messages"] = std::move(messages);
    // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD, where the
    // strict one would throw.
    return root.dump(2, ' ', false, util::OrderedJson::error_handler_t::replace) + "\n";
}

Result<VoiceInboxEntry> save_voice_inbox_entry(std::uint64_t seq, std::string_view text, std::string_view audio_path) {
    const auto dir = settings::app_data_dir();
    (void)util::ensure_private_dir(dir);
    const auto path = voice_inbox_path();
    if (auto st = util::ensure_private_dir(path.parent_path()); !st)
        return make_error("Failed creating " + path.parent_path().string() + ": " + st.error().text());

    std::lock_guard lock(g_inbox_mutex);
    VoiceInboxFile inbox;
    // A file that can't be read or parsed leaves inbox empty, and the save goes on with the new
    // entry alone.
    if (auto stored = util::read_file_bounded(path, kMaxVoiceInboxFileBytes))
        if (auto read = read_voice_inbox_json(*stored)) inbox = std::move(*read);

    VoiceInboxEntry entry;
    entry.seq = seq;
    entry.clip_seq = seq;
    entry.timestamp = util::local_timestamp_iso();
    entry.text = std::string(util::trim_unicode(text));
    entry.audio_path = std::string(audio_path);
    entry.source = std::string(kVoiceInboxSource);
    entry.read = false;

    inbox.latest = entry;
    // Erasing before inserting keeps seq unique: saving 7 into 9, 7, 5 gives 9, 5 and then 7, 9,
    // 5. A new seq on a full list of 20 makes 21, and the resize drops the last, which is the
    // oldest save.
    std::erase_if(inbox.messages, [&](const VoiceInboxEntry& e) { return e.seq == seq; });
    inbox.messages.insert(inbox.messages.begin(), entry);
    if (inbox.messages.size() > kVoiceInboxLimit) inbox.messages.resize(kVoiceInboxLimit);

    std::string file_text;
    try {
        file_text = voice_inbox_file_text(inbox);
    } catch (const std::exception& e) {
        return make_error(std::string("Failed serializing voice_inbox.json: ") + e.what());
    }
    if (auto st = util::write_data_file(path, file_text, kVoiceInboxFileRules); !st)
        return make_error("Failed writing " + path.string() + ": " + st.error().text());
    return entry;
}

}  // namespace vantrel::lan_realtime
