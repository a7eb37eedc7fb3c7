#pragma once
// The voice inbox: the latest texts spoken for a coding terminal, newest
// first, in ~/.vantrel/voice_inbox.json, where the companion package's tools
// pick them up. This file's one writer is save_voice_inbox_entry.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::lan_realtime {

struct VoiceInboxEntry {
    std::uint64_t seq = 0;
    std::uint64_t clip_seq = 0;
    std::string timestamp;
    std::string text;
    std::string audio_path;
    std::string source;
    bool read = false;

    bool operator==(const VoiceInboxEntry&) const = default;
};

// All seven members are required when the file is read.
inline constexpr auto kVoiceInboxEntryMembers =
    util::record_table<VoiceInboxEntry>(
        "VoiceInboxEntry",
        util::member("seq", &VoiceInboxEntry::seq, util::required),
        util::member("clip_seq", &VoiceInboxEntry::clip_seq, util::required),
        util::member("timestamp", &VoiceInboxEntry::timestamp, util::required),
        util::member("text", &VoiceInboxEntry::text, util::required),
        util::member("audio_path", &VoiceInboxEntry::audio_path, util::required),
        util::member("source", &VoiceInboxEntry::source, util::required),
        util::member("read", &VoiceInboxEntry::read, util::required))
        .objects_only()
        .naming_members_in_errors();

struct VoiceInboxFile {
    std::optional<VoiceInboxEntry> latest;
    std::vector<VoiceInboxEntry> messages;  // newest first

    bool operator==(const VoiceInboxFile&) const = default;
};

inline constexpr std::string_view kVoiceInboxFileName = "voice_inbox.json";
inline constexpr std::string_view kVoiceInboxSource = "orb-4-clock";
inline constexpr std::size_t kVoiceInboxLimit = 20;
// One bound for the reader and the writer.
inline constexpr std::size_t kMaxVoiceInboxFileBytes = 1u << 20;

std::filesystem::path voice_inbox_path();

// The file's text: an object with "messages" (an array of entries, each with
// its seven members) and "latest" (an entry, null or missing); other members
// ignored, a member given twice refused, only white space after the object.
Result<VoiceInboxFile> read_voice_inbox_json(std::string_view text);
// Pretty (two spaces), "latest" before "messages", then one line feed.
std::string voice_inbox_file_text(const VoiceInboxFile& inbox);

// Keeps the trimmed text under `seq` at the front of the inbox (an entry with
// the same seq gives way, at most 20 are kept) and gives the saved entry. A
// file that can't be read is kept as "voice_inbox.json.corrupt-<unix-ms>" and
// the inbox starts over. Saves of this process are serialised. Blocking.
// Errors: "Failed creating <folder>: <reason>", "Failed serializing
// voice_inbox.json: <reason>", "Failed writing <file>: <reason>".
Result<VoiceInboxEntry> save_voice_inbox_entry(std::uint64_t seq, std::string_view text, std::string_view audio_path);

}  // namespace vantrel::lan_realtime
