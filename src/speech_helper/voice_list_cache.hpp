#pragma once
// The voice listing remembered between runs of the helper: listing the
// voices starts espeak-ng once more over all of its voice files, as costly as
// speaking a short sentence, and "auto" needs the list on every call. The
// list is kept per espeak-ng program and data folder and is listed again
// when either changes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech_helper/say_voices.hpp"

namespace vantrel::speech_helper {

// "<cache>/com.vantrel.desktop/espeak-voices.json", <cache> being
// XDG_CACHE_HOME when it is an absolute path, else ~/.cache. Nothing
// without either.
std::optional<std::filesystem::path> voice_list_cache_path();

// The folder espeak-ng reads its voices from, as `espeak-ng --version`
// prints it ("... Data at: <folder>").
std::optional<std::string> parse_espeak_data_folder(std::string_view version_output);

// What a folder tree looks like now: every folder's path, modification time
// and entry names, and every file's size and modification time (bounded),
// hashed. A voice added, removed, renamed or rewritten anywhere in it changes
// the stamp. Nothing when the folder can't be read.
std::optional<std::string> folder_stamp(const std::filesystem::path& folder);

// The installed voices: from the cache when it was written for this program
// (path, size, time) and this data folder as it is now; else listed (and
// the cache written atomically, mode 0600, when the data folder is known,
// into its folder created 0700, or brought to 0700 when it is ours; never
// into a folder of another user).
// A failed listing is empty and never remembered.
std::vector<SayVoiceEntry> remembered_say_voices();

}  // namespace vantrel::speech_helper
