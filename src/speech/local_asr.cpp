/*
 * Manages speech model files below the user's home folder and runs the whisper command-line tool
 * on a recording. Status, download and deletion all resolve a model through the kLocalAsrModels
 * table, so a caller's id never becomes part of a path itself. A download streams into a ".part"
 * file that takes the final name only after every check has passed. A mutex-guarded set of ids
 * keeps two downloads in this process from writing the same partial file. The tool runner works
 * only with the paths it is given.
 */
#include "speech/local_asr.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "settings/paths.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace vantrel::speech {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return util::utf8_lossy(p.native()); }

// A non-empty HOME wins; otherwise the account database is asked, and only an absolute folder is
// accepted from it.
std::optional<fs::path> account_home() {
    if (auto home = platform::env_var("HOME"); home && !home->empty()) return fs::path(*home);
    // sysconf may answer -1 when it has no fixed limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    // pw_dir points into buf, so the path must be built before buf goes out of scope.
    return fs::path(found->pw_dir);
}

// Compares after trimming the given id. The result points into the table, and null means the id is
// unknown.
const LocalAsrModel* find_model(std::string_view id) {
    const std::string_view trimmed = util::trim_unicode(id);
    for (const auto& m : kLocalAsrModels)
        if (m.id == trimmed) return &m;
    return nullptr;
}

// stat follows symbolic links, so a link to a regular file counts. `size` is written only when the
// answer is true.
bool is_plain_file(const fs::path& p, std::uint64_t* size = nullptr) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::string model_download_url(const LocalAsrModel& m) {
    return platform::whisper_models_url(kWhisperModelsUrl) + std::string(m.filename);
}

// The ids being downloaded now.
std::mutex g_downloads_mutex;
std::set<std::string, std::less<>> g_downloads;

// Claims a model id for the life of the object. The insert tells whether the id was free, so test
// and claim are one step under the lock.
class DownloadSlot {
public:
    explicit DownloadSlot(std::string_view id) : id_(id) {
        std::lock_guard lock(g_downloads_mutex);
        taken_ = g_downloads.insert(id_).second;
    }
    ~DownloadSlot() {
        // A refused slot must not erase the id: it still belongs to the download that took it
        // first.
        if (!taken_) return;
        std::lock_guard lock(g_downloads_mutex);
        g_downloads.erase(id_);
    }
    DownloadSlot(const DownloadSlot&) = delete;
    DownloadSlot& operator=(const DownloadSlot&) = delete;
    bool taken() const { return taken_; }

private:
    std::string id_;
    bool taken_ = false;
};

// The partial file: created on the first chunk (or at the end of an empty
// body), removed by the destructor unless kept.
class PartialFile {
public:
    explicit PartialFile(fs::path path) : path_(std::move(path)) {}
    ~PartialFile() {
        // Closes whatever is still open, then removes the file only if this object created it;
        // after a failed open, whatever lies at the path is left alone.
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool open() {
        // Makes repeated calls harmless while the file is open. After flush_and_close the
        // descriptor is -1 again, so a further write would truncate the file: finish all writes
        // first.
        if (fd_ >= 0) return true;
        // O_TRUNC drops leftovers of an interrupted run, O_NOFOLLOW refuses a symbolic link in the
        // file's place, and mode 0600 limits access to the owner.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = "Failed creating " + path_text(path_) + ": " + util::errno_text(errno);
            return false;
        }
        created_ = true;
        return true;
    }
    bool write(std::string_view chunk) {
        if (!open()) return false;
        // write may take only part of the chunk: if it accepts 4 of 10 bytes, the loop goes on
        // with the other 6. An interrupted call is simply repeated.
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A return of 0 sets no errno, so it is reported as a full disk.
                error_ = "Disk write failed: " + util::errno_text(n < 0 ? errno : ENOSPC);
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
            bytes_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    bool flush_and_close() {
        if (!open()) return false;
        // Forces the data out before the caller renames the file, so write errors that surface
        // late are caught while the old model is still in place.
        if (::fsync(fd_) != 0) {
            error_ = "Disk flush failed: " + util::errno_text(errno);
            return false;
        }
        // Cleared before the close, so the destructor cannot close the same number again after it
        // may have been reused.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error_ = "Disk flush failed: " + util::errno_text(errno);
            return false;
        }
        return true;
    }
    // Call once the file has been renamed; path_ then no longer names it and the destructor must
    // leave that name alone.
    void keep() { kept_ = true; }

    const fs::path& path() const { return path_; }
    const std::string& error() const { return error_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    fs::path path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
    std::string error_;
    std::uint64_t bytes_ = 0;
};

// A signalled process is described by its signal, and the exit code is used only otherwise.
std::string exit_status_text(const platform::ProcessOutput& out) {
    if (out.signaled) return "signal: " + std::to_string(out.term_signal);
    return "exit status: " + std::to_string(out.exit_code);
}

}  // namespace

// An empty path means the home folder is unknown. Callers must test for it, since appending to an
// empty path would give one relative to the current folder.
fs::path local_asr_dir() {
    auto home = account_home();
    if (!home) return {};
    return *home / ".vantrel" / "local_asr";
}

fs::path local_asr_models_dir() {
    fs::path dir = local_asr_dir();
    return dir.empty() ? dir : dir / "models";
}

fs::path local_asr_bin_dir() {
    fs::path dir = local_asr_dir();
    return dir.empty() ? dir : dir / "bin";
}

// Candidates are collected in order of preference: the private bin folder, the four fixed places,
// then the PATH entries from left to right.
std::optional<fs::path> find_whisper_cli() {
    std::vector<fs::path> candidates;
    if (fs::path bin = local_asr_bin_dir(); !bin.empty()) candidates.push_back(bin / "whisper-cli");
    for (const char* fixed : {"/opt/homebrew/bin/whisper-cli", "/usr/local/bin/whisper-cli",
                              "/opt/homebrew/bin/whisper-cpp", "/usr/local/bin/whisper-cpp"})
        candidates.emplace_back(fixed);
    if (auto path = platform::env_var("PATH")) {
        std::string_view rest = *path;
        for (;;) {
            const auto colon = rest.find(':');
            // Without a colon the length is npos, which takes the rest as the last entry.
            // "/a:b:/c" adds candidates for /a and /c only.
            const std::string_view entry = rest.substr(0, colon);
            // "" and relative entries name the current folder, which anyone
            // may have chosen for us.
            if (!entry.empty() && entry.front() == '/') {
                candidates.push_back(fs::path(entry) / "whisper-cli");
                candidates.push_back(fs::path(entry) / "whisper-cpp");
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // The first candidate that passes both tests wins; one that fails is skipped and the search
    // goes on.
    for (const auto& c : candidates)
        if (is_plain_file(c) && util::is_trusted_script_path(c)) return c;
    return std::nullopt;
}

// With several models installed, the earliest row decides, and local_asr_status fills the rows in
// table order.
std::optional<std::string> LocalAsrStatus::active_model_id() const {
    for (const auto& row : models)
        if (row.installed) return std::string(row.model.id);
    return std::nullopt;
}

LocalAsrStatus local_asr_status() {
    LocalAsrStatus status;
    if (auto cli = find_whisper_cli()) status.cli_path = path_text(*cli);
    const fs::path models_dir = local_asr_models_dir();
    status.models_dir = path_text(models_dir);
    for (const auto& m : kLocalAsrModels) {
        // Starts as not installed with an empty local path, which is how the row stays when the
        // home folder is unknown.
        LocalAsrModelRow row{m, model_download_url(m), {}, false};
        if (!models_dir.empty()) {
            const fs::path local = models_dir / m.filename;
            row.local_path = path_text(local);
            std::uint64_t size = 0;
            // A regular file must also be larger than kMinModelBytes, so an empty or stub file
            // does not count. A running download is not seen here, because its name still ends in
            // ".part".
            row.installed = is_plain_file(local, &size) && size > kMinModelBytes;
        }
        status.models.push_back(std::move(row));
    }
    return status;
}

util::OrderedJson local_asr_status_json(const LocalAsrStatus& status) {
    util::OrderedJson j;
    j["ok"] = true;
    j["cli_available"] = status.cli_path.has_value();
    // Missing values keep their keys: the tool path becomes "" and the active model null, so
    // readers find the same members each time.
    j["cli_path"] = status.cli_path.value_or("");
    j["models_dir"] = status.models_dir;
    if (auto active = status.active_model_id()) j["active_model_id"] = *active;
    else j["active_model_id"] = nullptr;
    util::OrderedJson rows = util::OrderedJson::array();
    for (const auto& row : status.models) {
        util::OrderedJson r;
        r["id"] = row.model.id;
        r["label"] = row.model.label;
        r["filename"] = row.model.filename;
        r["size_mb"] = row.model.size_mb;
        r["recommended"] = row.model.recommended;
        r["download_url"] = row.download_url;
        r["installed"] = row.installed;
        r["local_path"] = row.local_path;
        rows.push_back(std::move(r));
    }
    j["models"] = std::move(rows);
    j["install_hint"] = kWhisperInstallHint;
    return j;
}

// Blocks until the transfer ends. Each early return leaves an already installed model untouched,
// and the destructors remove the partial file and give the id back.
Result<util::OrderedJson> download_local_asr_model(std::string_view model_id, std::uint64_t max_bytes) {
    const LocalAsrModel* model = find_model(model_id);
    if (!model) return make_error("Unknown local ASR model id: " + std::string(model_id));
    // Declared before `partial` and so destroyed after it: the id stays claimed until the partial
    // file has been dealt with.
    DownloadSlot slot(model->id);
    if (!slot.taken()) return make_error("A download of " + std::string(model->id) + " is already running");
    // Zero selects the default limit of twice the listed size: a size_mb of 100 allows 2 * 100 *
    // 1024 * 1024 = 209715200 bytes.
    if (max_bytes == 0) max_bytes = 2ull * model->size_mb * 1024 * 1024;

    const fs::path models_dir = local_asr_models_dir();
    if (models_dir.empty()) return make_error("Failed creating models dir: home folder unknown");
    if (auto made = util::ensure_private_dir(models_dir); !made)
        return make_error("Failed creating models dir: " + made.error().text());
    const fs::path final_path = models_dir / model->filename;
    // Lies in the same folder as the final file, so the later rename stays within one file system.
    PartialFile partial(models_dir / (std::string(model->filename) + ".part"));

    util::HttpClientOptions options;
    options.request_timeout_ms = kModelDownloadTimeoutMs;
    // The public repository answers with a redirect to its file store.
    options.follow_redirects = true;
    options.use_proxy = true;
    options.max_body_bytes = 64u << 10;  // an error page
    auto client = util::HttpClient::create(options);
    if (!client) return make_error("HTTP client init failed: " + client.error().text());

    util::HttpRequest request;
    request.url = model_download_url(*model);
    // Sets the model's own limit on this request, far above the small general one in the client
    // options.
    request.max_body_bytes = static_cast<std::size_t>(max_bytes);
    // The chunks go straight to disk instead of gathering in memory. A false return reports a
    // failed write, whose reason stays in `partial`.
    request.body_sink = [&partial](std::string_view chunk) { return partial.write(chunk); };
    auto sent = (*client)->send(request);
    if (!sent) {
        // The disk error is looked at first, because it is the cause when the sink itself broke
        // off the transfer.
        if (!partial.error().empty()) return make_error(partial.error());
        return make_error("Download request failed: " + sent.error().text());
    }
    const util::HttpResponse& response = *sent;
    if (!response.is_2xx())
        return make_error("Download HTTP " + util::http_status_text(response.status) + " from " + request.url);
    // A recorded write failure must also be checked when a response did arrive; otherwise an
    // incomplete file could go on to the rename.
    if (!partial.error().empty()) return make_error(partial.error());
    if (response.body_error == util::HttpBodyError::too_large)
        return make_error("Download abandoned: more than " + std::to_string(max_bytes) + " bytes for " +
                          std::string(model->id) + " from " + request.url);
    // Any remaining body error means the stream broke off, and the bytes received so far must not
    // become a model.
    if (response.body_error != util::HttpBodyError::none)
        return make_error("Stream read failed: " + response.body_error_text);
    if (!partial.flush_and_close()) return make_error(partial.error());
    // Catches a successful answer whose body is far too short to be a model.
    if (partial.bytes() < kMinModelBytes)
        return make_error("Downloaded file too small (" + std::to_string(partial.bytes()) + " B)");
    // rename replaces an existing model in one step, so readers find either the old file or the
    // complete new one.
    if (::rename(partial.path().c_str(), final_path.c_str()) != 0)
        return make_error("Finalize rename failed: " + util::errno_text(errno));
    partial.keep();

    util::OrderedJson reply;
    reply["ok"] = true;
    reply["model_id"] = model->id;
    reply["saved_path"] = path_text(final_path);
    reply["bytes"] = partial.bytes();
    return reply;
}

// Deleting is repeatable: a model file that is not there, or an unknown home folder, counts as
// success. Only an unknown id or a failed unlink is an error.
Status delete_local_asr_model(std::string_view model_id) {
    const LocalAsrModel* model = find_model(model_id);
    if (!model) return make_error("Unknown local ASR model id: " + std::string(model_id));
    const fs::path models_dir = local_asr_models_dir();
    if (models_dir.empty()) return {};
    const fs::path local = models_dir / model->filename;
    struct stat st{};
    if (::stat(local.c_str(), &st) != 0) return {};
    if (::unlink(local.c_str()) != 0) return make_error("Failed deleting model: " + util::errno_text(errno));
    return {};
}

// Runs the tool to its end, within the time and output limits, and returns the transcript as a
// single line. The arguments turn off timestamps and extra printing, so standard output carries
// just the text, and leave the language to detection.
Result<std::string> run_whisper_cli_blocking(const fs::path& tool, const fs::path& model, const fs::path& wav) {
    platform::ProcessSpec spec;
    spec.argv = {tool.string(), "-m", model.string(), "-f", wav.string(), "-nt", "-np", "-l", "auto"};
    spec.timeout = kWhisperCliTimeout;
    spec.max_output = kWhisperCliMaxOutput;
    auto ran = platform::run_process(spec);
    if (!ran) return make_error("whisper-cli spawn failed: " + ran.error().text());
    const platform::ProcessOutput& out = *ran;
    // Tested before the exit status, so a run that was stopped for taking too long gets the
    // timeout message.
    if (out.timed_out)
        return make_error("whisper-cli timed out after " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWhisperCliTimeout).count()) +
                          " s");
    // Error output is added to the message, trimmed and with invalid UTF-8 replaced.
    if (!out.success())
        return make_error("whisper-cli exited " + exit_status_text(out) + ": " +
                          std::string(util::trim_unicode(util::utf8_lossy(out.err))));
    // Kept in a named variable because the lines below are views into it.
    const std::string text = util::utf8_lossy(out.out);
    std::string joined;
    for (std::string_view line : util::split_lines(text)) {
        line = util::trim_unicode(line);
        // Blank lines add no extra space: " Hello ", "" and "world" become "Hello world". If
        // nothing is left, the result is an empty string, not an error.
        if (line.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return joined;
}

}  // namespace vantrel::speech
