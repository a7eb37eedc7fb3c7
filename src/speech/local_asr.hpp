#pragma once
// Offline recognition with the whisper.cpp command-line tool: the fixed model
// catalogue, the tool lookup, what is installed, model download and delete,
// and one run of the tool.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct LocalAsrModel {
    std::string_view id;
    std::string_view label;
    std::string_view filename;
    std::uint32_t size_mb;  // shown to the user; bounds a download at twice this
    bool recommended;
};

inline constexpr std::array<LocalAsrModel, 3> kLocalAsrModels = {{
    {"small-q5_1", "Whisper Small Q5 (中英均衡 · 推荐)", "ggml-small-q5_1.bin", 190, true},
    {"base", "Whisper Base (轻量极速)", "ggml-base.bin", 148, false},
    {"large-v3-turbo-q5_0", "Whisper Large-v3-Turbo Q5 (高精度)", "ggml-large-v3-turbo-q5_0.bin", 574, false},
}};

// Download address prefix of the public whisper.cpp model repository; the
// platform's VANTREL_WHISPER_MODELS_URL replaces it.
inline constexpr std::string_view kWhisperModelsUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

// A model file smaller than this, or of exactly this size, is not a model.
inline constexpr std::uint64_t kMinModelBytes = 1'000'000;
inline constexpr std::int64_t kModelDownloadTimeoutMs = 600'000;
inline constexpr std::chrono::milliseconds kWhisperCliTimeout{600'000};
inline constexpr std::size_t kWhisperCliMaxOutput = 4u << 20;

inline constexpr std::string_view kWhisperInstallHint =
    "No Debian package provides whisper-cli: build whisper.cpp from source "
    "(cmake -B build && cmake --build build --config Release) and put build/bin/whisper-cli "
    "on PATH or in ~/.vantrel/local_asr/bin";

// "<home>/.vantrel/local_asr": HOME when set and not empty, else the
// account's home in the password database; empty when neither is known.
// Never the shared temporary folder. Nothing is created here.
std::filesystem::path local_asr_dir();
std::filesystem::path local_asr_models_dir();
std::filesystem::path local_asr_bin_dir();

// The first candidate that is a regular file only the user or root can
// change (it and every folder above it): the tool folder's whisper-cli, the
// fixed install places, then each absolute PATH entry's whisper-cli and
// whisper-cpp. Empty and relative PATH entries are skipped.
std::optional<std::filesystem::path> find_whisper_cli();

struct LocalAsrModelRow {
    LocalAsrModel model;
    std::string download_url;
    std::string local_path;
    bool installed = false;  // a regular file of more than kMinModelBytes
};

struct LocalAsrStatus {
    std::optional<std::string> cli_path;
    std::string models_dir;
    std::vector<LocalAsrModelRow> models;
    // The first installed row in catalogue order.
    std::optional<std::string> active_model_id() const;
};

LocalAsrStatus local_asr_status();
// "ok", "cli_available", "cli_path", "models_dir", "active_model_id",
// "models", "install_hint", in this order.
util::OrderedJson local_asr_status_json(const LocalAsrStatus& status);

// Downloads a catalogue model (the id trimmed) into the models folder through
// a ".part" file that is renamed when complete and removed on failure. One
// download per model at a time; abandoned past `max_bytes` (0: twice the
// catalogue's size_mb). Gives {"ok", "model_id", "saved_path", "bytes"}.
Result<util::OrderedJson> download_local_asr_model(std::string_view model_id, std::uint64_t max_bytes = 0);

// Removes the model file when there is one.
Status delete_local_asr_model(std::string_view model_id);

// Runs the tool on a WAV file with a time limit; the transcript lines,
// trimmed and joined with one space (possibly empty), or the failure text.
Result<std::string> run_whisper_cli_blocking(const std::filesystem::path& tool, const std::filesystem::path& model,
                                             const std::filesystem::path& wav);

}  // namespace vantrel::speech
