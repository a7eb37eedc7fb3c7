/*
 * Takes a recording from the clock to a saved Markdown summary. recorder_transcribe_and_summarize
 * downloads the file, converts it to a WAV in the recordings folder and hands it to
 * transcribe_and_summarize_recording, which works on any recording already on disk. A long one is
 * cut up: WavPieces reads a stretch of samples, SegmentFile holds it as a temporary WAV for the
 * recogniser, and the texts are joined before the summary. One settings snapshot serves the whole
 * run, and a file name is validated before it becomes part of a path.
 */
#include "recorder_notes/minutes_pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "media/wav.hpp"
#include "recorder_notes/device_address.hpp"
#include "recorder_notes/recording_files.hpp"
#include "recorder_notes/recording_names.hpp"
#include "recorder_notes/wav16k_stream.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/transcript_layout.hpp"
#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "util/fs.hpp"
#include "util/temp_file_name.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

// For messages and replies: bytes that aren't UTF-8 are replaced, so the text need not open the
// same file again.
std::string path_string(const fs::path& p) { return util::utf8_lossy(p.native()); }

// The code that lets WavPieces::open tell a failed disk read from a file that is no WAV: the first
// ends the run, the second sends the file whole to the recogniser.
constexpr std::string_view kReadFailed = "minutes_read";

Error read_failed(const fs::path& path, int err) {
    return make_error(kReadFailed, "Failed reading " + path_string(path) + ": " + util::errno_text(err));
}

// Fills all of `out` or fails. It reads at explicit offsets, so the descriptor's own position
// plays no part and calls may come in any order.
Status pread_all(int fd, const fs::path& path, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read_failed(path, errno);
        // The end of the file sets no errno, so a file shorter than expected is reported as an I/O
        // error.
        if (n == 0) return read_failed(path, EIO);
        got += static_cast<std::size_t>(n);
    }
    return {};
}

// The recording's samples at its own rate, read a piece at a time. 16-bit PCM
// is read in place; the other forms `parse_wav` reads whole, within its bound.
class WavPieces {
public:
    // None when the file does not read as a WAV: then it is recognised whole.
    static Result<std::optional<WavPieces>> open(const fs::path& path) {
        WavPieces w;
        w.path_ = path;
        // From here `w` owns the descriptor, so an early return closes it and a successful one
        // moves it out.
        w.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (w.fd_ < 0) return read_failed(path, errno);
        struct stat st{};
        if (::fstat(w.fd_, &st) != 0) return read_failed(path, errno);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const int fd = w.fd_;
        auto read = [fd, &path](std::uint64_t offset, std::span<std::uint8_t> out) {
            return pread_all(fd, path, offset, out);
        };
        auto layout = read_wav_layout(size, read);
        if (!layout) {
            if (layout.error().code() == kReadFailed) return std::move(layout).error();
            return std::optional<WavPieces>();
        }
        w.layout_ = *layout;
        w.rate_ = layout->sample_rate;
        if (layout->pcm16()) {
            w.count_ = layout->frames();
            return std::optional<WavPieces>(std::move(w));
        }
        // Other sample forms have to be in memory as a whole; above this bound the file is left to
        // the recogniser instead.
        if (size > kWholeConversionMaxBytes) return std::optional<WavPieces>();
        std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
        VANTREL_TRY_STATUS(read(0, body));
        auto parsed = media::parse_wav(body);
        if (!parsed) return std::optional<WavPieces>();
        w.held_ = std::move(parsed->samples);
        w.count_ = w.held_.size();
        return std::optional<WavPieces>(std::move(w));
    }

    WavPieces() = default;
    // The source is left with -1, so the descriptor is closed once. bytes_ is scratch space and
    // isn't carried over.
    WavPieces(WavPieces&& o) noexcept
        : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), layout_(o.layout_), rate_(o.rate_),
          count_(o.count_), held_(std::move(o.held_)) {}
    WavPieces& operator=(WavPieces&&) = delete;
    ~WavPieces() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::uint32_t rate() const { return rate_; }
    std::uint64_t count() const { return count_; }

    // The caller keeps start + n within count(); nothing here checks it. `out` is replaced, not
    // added to.
    Status read(std::uint64_t start, std::uint64_t n, std::vector<std::int16_t>& out) {
        out.clear();
        // The second test catches a converted file without samples, which must not fall through to
        // the in-place read meant for 16-bit PCM.
        if (!held_.empty() || !layout_.pcm16()) {
            out.assign(held_.begin() + static_cast<std::ptrdiff_t>(start),
                       held_.begin() + static_cast<std::ptrdiff_t>(start + n));
            return {};
        }
        // Offsets count whole frames over all channels: in stereo a frame is 4 bytes, so sample
        // 16000 starts 64000 bytes into the data. Mixing then leaves one sample for each frame.
        const std::uint64_t frame = 2 * layout_.channels;
        bytes_.resize(static_cast<std::size_t>(n * frame));
        VANTREL_TRY_STATUS(pread_all(fd_, path_, layout_.data_offset + start * frame, bytes_));
        mix_pcm16_frames(bytes_, layout_.channels, out);
        return {};
    }

private:
    fs::path path_;
    int fd_ = -1;
    WavLayout layout_;
    std::uint32_t rate_ = 0;
    std::uint64_t count_ = 0;
    // The samples of a file converted whole; empty when 16-bit PCM is read in place.
    std::vector<std::int16_t> held_;
    // Raw frames of the current piece, kept as a member so its memory is reused from piece to
    // piece.
    std::vector<std::uint8_t> bytes_;
};

// A piece's WAV in the private temporary folder, gone when this goes.
class SegmentFile {
public:
    static Result<SegmentFile> write(std::uint64_t number, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
        auto failed = [](const std::string& why) { return make_error("Failed writing audio chunk: " + why); };
        auto name = util::unique_temp_file_name("pelk_seg_" + std::to_string(number), "wav");
        if (!name) return failed(name.error().text());
        SegmentFile seg;
        // O_EXCL makes an existing name an error instead of overwriting it, and mode 0600 keeps
        // the speech readable by the user alone.
        const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return failed(util::errno_text(errno));
        // Set only once the file is ours: a failed open must not make the destructor unlink a file
        // that belongs to something else.
        seg.path_ = *name;
        const std::vector<std::uint8_t> bytes = media::write_wav_pcm16(rate, samples);
        std::size_t done = 0;
        int err = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that takes nothing sets no errno, so it is reported as a full disk;
                // trying again could loop forever.
                err = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // close can report a late write error; an earlier one takes precedence. On either, the
        // return below lets `seg` delete the partial file.
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) return failed(util::errno_text(err));
        return seg;
    }

    SegmentFile() = default;
    // Emptying the source's path leaves one owner, so the move doesn't delete the file.
    SegmentFile(SegmentFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    SegmentFile& operator=(SegmentFile&&) = delete;
    ~SegmentFile() { remove(); }

    const fs::path& path() const { return path_; }
    // Clearing the path makes a second call do nothing, which the destructor relies on after an
    // explicit removal.
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    fs::path path_;
};

// What recognition gave, from the whole file or joined from pieces; `credits` stays empty when no
// balance was reported.
struct Heard {
    std::string transcript;
    std::string engine;
    std::optional<std::int64_t> credits;
};

// Two paths name the same folder component by component: a trailing or
// doubled separator and a "." step do not count.
bool same_folder(const fs::path& a, const fs::path& b) {
    // Iterating a path gives an empty last part for a trailing separator, so "/a/b/" and "/a/./b"
    // give equal steps. A ".." step and symbolic links are not resolved.
    auto steps = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const auto& part : p)
            if (!part.empty() && part != ".") out.push_back(part);
        return out;
    };
    return steps(a) == steps(b);
}

}  // namespace

Result<fs::path> check_save_path_inside(const fs::path& folder, std::string_view name) {
    VANTREL_TRY(const std::string valid, validate_recording_file_name(name));
    const fs::path joined = folder / valid;
    // A second guard behind the name check: joining an absolute name would replace the folder and
    // a separator would add a step, and either changes the parent.
    if (!joined.has_parent_path() || !same_folder(joined.parent_path(), folder))
        return make_error("录音保存路径越权检查失败");
    return joined;
}

Result<MinutesResult> transcribe_and_summarize_recording(const fs::path& wav_path, std::string_view file_name,
                                                         bool use_cloud, const settings::DesktopSettings& settings,
                                                         const fs::path& minutes_folder,
                                                         const MinutesRunOptions& options) {
    VANTREL_TRY(const std::string name, validate_recording_file_name(file_name));
    struct stat st{};
    if (::stat(wav_path.c_str(), &st) != 0) return make_error("Audio file does not exist: " + path_string(wav_path));
    // A recogniser given in the options takes the place of the real one, for pieces and whole
    // files alike.
    const auto transcribe = [&](const fs::path& p) {
        return options.transcribe ? options.transcribe(settings, p) : speech::transcribe_audio_file(settings, p);
    };

    std::optional<Heard> heard;
    VANTREL_TRY(std::optional<WavPieces> pieces, WavPieces::open(wav_path));
    if (pieces) {
        const std::uint64_t rate = pieces->rate();
        // The floor keeps a rate of 0 from making the piece length 0, with which the loop below
        // would never advance. It only sizes the pieces: the segment files carry the recording's
        // own rate.
        const std::uint64_t f = rate > 8000 ? rate : 8000;
        const std::uint64_t n = pieces->count();
        if (n > f * kMinutesWholeFileSeconds) {
            const std::uint64_t piece = f * kMinutesPieceSeconds;
            std::vector<std::string> texts;
            std::optional<Error> last_error;
            Heard from_pieces;
            std::vector<std::int16_t> samples;
            for (std::uint64_t k = 0, start = 0; start < n; ++k, start += piece) {
                // The last piece takes just what is left, which keeps the read within count(). At
                // 16000 Hz a rest of 3999 samples is skipped below and one of 4000 is still heard.
                const std::uint64_t len = std::min(piece, n - start);
                // Only the last piece can be this short: a quarter second is no speech.
                if (len < f / 4) continue;
                VANTREL_TRY_STATUS(pieces->read(start, len, samples));
                VANTREL_TRY(SegmentFile seg, SegmentFile::write(k, pieces->rate(), samples));
                auto got = transcribe(seg.path());
                seg.remove();
                // One failed piece doesn't end the run: its error matters only if no piece gives
                // any text. Failing to read or write a piece, on the other hand, ends it at once.
                if (!got) {
                    last_error = std::move(got).error();
                    continue;
                }
                // The last recognised piece names the engine, even if it was silent, and the
                // latest balance reported replaces earlier ones.
                from_pieces.engine = got->engine;
                if (got->credits_remaining) from_pieces.credits = got->credits_remaining;
                std::string text = util::compact_text_lines(got->text);
                if (!text.empty()) texts.push_back(std::move(text));
            }
            if (!texts.empty()) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    if (i > 0) from_pieces.transcript += "\n\n";
                    from_pieces.transcript += texts[i];
                }
                heard = std::move(from_pieces);
            } else if (last_error) {
                return std::move(*last_error);
            }
        }
    }
    // Reached by short recordings, by files that can't be cut, and by long ones whose pieces gave
    // neither text nor an error.
    if (!heard) {
        VANTREL_TRY(speech::AsrTranscript whole, transcribe(wav_path));
        heard = Heard{std::move(whole.text), std::move(whole.engine), whole.credits_remaining};
    }

    const std::string paragraphs = speech::format_transcript_paragraphs(heard->transcript);
    // Stops a silent recording before the summary is asked for and before anything is written.
    if (util::trim_unicode(paragraphs).empty()) return make_error("未识别到有效语音内容（录音可能为静音）");

    MinutesSummary summary = summarize_minutes(name, paragraphs, use_cloud, settings, options.summary);

    if (auto made = util::ensure_private_dir(minutes_folder); !made)
        return make_error("创建会议纪要目录 " + path_string(minutes_folder) + " 失败: " + made.error().text());
    // Only the last ending goes: "talk.v2.wav" is saved as "talk.v2.md".
    const std::size_t dot = name.rfind('.');
    const std::string stem(util::trim_unicode(dot == std::string::npos ? std::string_view(name)
                                                                         : std::string_view(name).substr(0, dot)));
    if (stem.empty()) return make_error("无法解析会议纪要文件名: " + name);
    const fs::path md_path = minutes_folder / (stem + ".md");
    if (!same_folder(md_path.parent_path(), minutes_folder)) return make_error("会议纪要保存路径越权检查失败");
    // The name depends on the recording alone, so running it again replaces the earlier minutes.
    if (auto written = util::write_file_atomic(md_path, summary.markdown); !written)
        return make_error("写入会议纪要 " + path_string(md_path) + " 失败: " + written.error().text());

    MinutesResult result;
    result.file_name = name;
    result.transcript = paragraphs;
    result.markdown = std::move(summary.markdown);
    result.saved_md_path = path_string(md_path);
    result.saved_wav_path = path_string(wav_path);
    result.engine = heard->engine + " + " + summary.engine_label;
    // The summary runs after recognition, so its balance is the newer one; the recogniser's is
    // used when the summary reports none.
    result.credits_remaining = summary.credits_remaining ? summary.credits_remaining : heard->credits;
    return result;
}

Result<util::OrderedJson> recorder_transcribe_and_summarize(state::AppState& state, const platform::EventSink& app,
                                                            const std::optional<std::string>& device_url,
                                                            std::string_view file_name, bool use_cloud,
                                                            const MinutesRunOptions& options) {
    // Address and name are both settled before the download, so bad input costs no traffic.
    VANTREL_TRY(const std::string base, resolve_device_url(device_url, state));
    const settings::DesktopSettings settings = state.settings.snapshot();
    const fs::path dir = settings::recordings_dir();
    VANTREL_TRY(const std::string name, validate_recording_file_name(file_name));

    // The body streams into the folder, so it is made before the download.
    if (auto made = util::ensure_private_dir(dir); !made)
        return make_error("创建录音缓存目录 " + path_string(dir) + " 失败: " + made.error().text());
    VANTREL_TRY(const fs::path target, check_save_path_inside(dir, name));
    auto save_failed = [&](const Error& e) {
        return make_error("保存录音文件 " + path_string(target) + " 失败: " + e.text());
    };

    auto fetched = fetch_recording(state.clock_link, transport::lan::ClockBaseUrl(base),
                                   "/api/v1/recorder/download?file=" + percent_encode_file_name(name),
                                   kMinutesDownloadTimeoutMs, dir, name);
    if (!fetched) {
        // Trouble on this machine's disk is worded as a failed save; other errors keep the
        // download's own text.
        if (fetched.error().code() == kRecordingDiskError) return save_failed(fetched.error());
        return std::move(fetched).error();
    }
    if (fetched->bytes <= 7) return make_error("下载的录音文件过小或为空: " + name);

    auto converted = convert_recording_to_wav16k(*fetched, target);
    if (!converted) {
        if (converted.error().code() == kRecordingDiskError) return save_failed(converted.error());
        auto head = fetched_head(*fetched, 4);
        if (!head) return save_failed(head.error());
        // Only a body of at least 44 bytes that starts with "RIFF" gets past a failed conversion;
        // for the others the converter's error is the answer.
        if (fetched->bytes < 44 || *head != "RIFF")
            return make_error("解析录音 WAV 数据失败 (" + name + "): " + converted.error().text());
        // A WAV the converter refuses may still be one the recogniser reads.
        if (auto kept = keep_recording_as_is(*fetched, target); !kept) return save_failed(kept.error());
    }

    // On an error from here the WAV stays in the recordings folder, and the credit balance is not
    // stored.
    VANTREL_TRY(const MinutesResult run, transcribe_and_summarize_recording(target, name, use_cloud, settings,
                                                                            settings::minutes_dir(), options));
    state::store_cloud_credits_balance(state, app, run.credits_remaining);

    // The balance isn't part of the reply; it goes through the application state above.
    util::OrderedJson reply;
    reply["ok"] = true;
    reply["file_name"] = run.file_name;
    reply["transcript"] = run.transcript;
    reply["markdown_summary"] = run.markdown;
    reply["saved_md_path"] = run.saved_md_path;
    reply["saved_wav_path"] = run.saved_wav_path;
    reply["engine"] = run.engine;
    return reply;
}

}  // namespace vantrel::recorder_notes
