#include "speech_helper/voice_list_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/speech_synthesizer.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::speech_helper {
namespace {

namespace fs = std::filesystem;

// The application's folder under the user's cache folder.
constexpr const char* kAppFolder = "com.vantrel.desktop";
constexpr const char* kCacheName = "espeak-voices.json";
constexpr std::size_t kCacheLimit = 512 * 1024;
// A data folder larger than this is not stamped (and not remembered).
constexpr std::size_t kMaxFolders = 1024;
constexpr std::size_t kMaxEntries = 64 * 1024;

struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void add(std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
        h ^= 0xff;  // separates one piece from the next
        h *= 1099511628211ull;
    }
};

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string time_text(const struct stat& st) {
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The program file as it is now: a new build or package changes it.
std::optional<std::string> program_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           time_text(st);
}

// `espeak-ng --version`'s data folder; nothing when it can't say.
std::optional<std::string> espeak_data_folder(const std::string& program) {
    platform::ProcessSpec spec;
    spec.argv = {program, "--version"};
    spec.timeout = platform::speech_synth_tools().list_timeout;
    spec.max_output = 64 * 1024;
    auto run = platform::run_process(spec);
    if (!run || !run->success()) return std::nullopt;
    return parse_espeak_data_folder(run->out);
}

struct Key {
    std::string program;
    // The program's stamp and this helper's own: the listing is rendered
    // with the helper's table of voices.
    std::string program_stamp;
    std::string data_path_variable;
};

std::optional<std::vector<SayVoiceEntry>> read_cache(const fs::path& file, const Key& key) {
    auto text = util::read_file_bounded(file, kCacheLimit);
    if (!text) return std::nullopt;
    auto json = util::parse_json_strict(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto field = [&](const char* name) -> std::optional<std::string> {
        auto it = json->find(name);
        if (it == json->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (field("program") != key.program || field("program_stamp") != key.program_stamp ||
        field("data_path_variable") != key.data_path_variable)
        return std::nullopt;
    auto folder = field("data_folder");
    auto stamp = field("data_stamp");
    auto listing = field("listing");
    if (!folder || !stamp || !listing || folder->empty()) return std::nullopt;
    if (folder_stamp(*folder) != *stamp) return std::nullopt;
    return parse_say_voices(*listing);
}

void write_cache(const fs::path& file, const Key& key, const std::string& folder, const std::string& stamp,
                 const std::string& listing) {
    util::OrderedJson j;
    j["program"] = key.program;
    j["program_stamp"] = key.program_stamp;
    j["data_path_variable"] = key.data_path_variable;
    j["data_folder"] = folder;
    j["data_stamp"] = stamp;
    j["listing"] = listing;
    // Only a cache: a failed write lists again next time. A folder that is
    // not ours is not written to.
    const fs::path dir = file.parent_path();
    if (!util::ensure_private_dir(dir) || !util::restrict_private_dir(dir)) return;
    (void)util::write_file_atomic(file, util::dump_json(j), 0600, util::Durability::rename_only);
}

}  // namespace

std::optional<fs::path> voice_list_cache_path() {
    fs::path base;
    if (auto xdg = platform::env_var("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = platform::env_var("HOME"); home && fs::path(*home).is_absolute()) {
        base = fs::path(*home) / ".cache";
    } else {
        return std::nullopt;
    }
    return base / kAppFolder / kCacheName;
}

std::optional<std::string> parse_espeak_data_folder(std::string_view out) {
    constexpr std::string_view kMarker = "Data at:";
    auto at = out.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = out.substr(at + kMarker.size());
    rest = rest.substr(0, rest.find('\n'));
    std::string folder(util::trim_unicode(rest));
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    return folder;
}

std::optional<std::string> folder_stamp(const fs::path& root) {
    Fnv h;
    std::vector<fs::path> pending{root};
    std::size_t folders = 0, entries = 0;
    while (!pending.empty()) {
        fs::path dir = std::move(pending.back());
        pending.pop_back();
        if (++folders > kMaxFolders) return std::nullopt;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        // Each entry's name and, for a file, its size and time: a voice
        // file rewritten in place leaves its folder's time as it was.
        std::vector<std::pair<std::string, std::string>> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (++entries > kMaxEntries) return std::nullopt;
            std::string file;
            std::error_code kind;
            // Links are not followed: a loop can't make the walk endless.
            if (!it->is_symlink(kind) && it->is_directory(kind)) {
                pending.push_back(it->path());
            } else if (struct stat fst {}; ::stat(it->path().c_str(), &fst) == 0 && S_ISREG(fst.st_mode)) {
                file = std::to_string(fst.st_size) + ":" + time_text(fst);
            }
            names.emplace_back(it->path().filename().string(), std::move(file));
        }
        if (ec) return std::nullopt;
        std::sort(names.begin(), names.end());
        // Below the root by construction; fs::relative would resolve links
        // in every step of both paths, one system call each.
        std::string_view below(dir.native());
        below.remove_prefix(std::min(below.size(), root.native().size()));
        while (below.starts_with('/')) below.remove_prefix(1);
        h.add(below);
        h.add(time_text(st));
        for (const auto& [name, file] : names) {
            h.add(name);
            h.add(file);
        }
    }
    return hex(h.h);
}

std::vector<SayVoiceEntry> remembered_say_voices() {
    auto program = platform::find_program(platform::speech_synth_tools().espeak);
    auto cache = voice_list_cache_path();
    std::optional<std::string> stamp;
    if (program) stamp = program_stamp(*program);
    auto self = platform::current_executable();
    auto self_stamp = self ? program_stamp(self->string()) : std::nullopt;
    if (stamp && self_stamp) *stamp += "/" + *self_stamp;
    else stamp.reset();
    if (!program || !cache || !stamp) return installed_say_voices();
    const Key key{*program, *stamp, platform::env_var("ESPEAK_DATA_PATH").value_or("")};
    if (auto remembered = read_cache(*cache, key)) return std::move(*remembered);

    // The folder is stamped before the listing: a change while it runs
    // leaves a stamp that no longer matches, and the next run lists again.
    auto folder = espeak_data_folder(*program);
    std::optional<std::string> data_stamp;
    if (folder) data_stamp = folder_stamp(*folder);
    auto listed = platform::say_voice_list();
    if (listed.code != 0) return {};
    if (data_stamp) write_cache(*cache, key, *folder, *data_stamp, listed.out);
    return parse_say_voices(listed.out);
}

}  // namespace vantrel::speech_helper
