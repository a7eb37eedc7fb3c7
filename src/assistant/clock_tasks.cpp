/*
 * Turns session records into short rows for the clock, and answers one request from it for a
 * task's longer texts or a picture. Rows carry an id computed from the record, and a request is
 * matched by computing the ids again, so no table of ids is kept. A picture passes path checks, a
 * bounded read, decoding and shrinking, then goes out as base64 pieces. Messages are sent one
 * after another on the blocking pool, and a failed send ends the exchange. The busy flag in
 * AppState is only cleared here.
 */
#include "assistant/clock_tasks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <openssl/evp.h>

#include "assistant/local_talk_readiness.hpp"
#include "media/picture.hpp"
#include "runtime/runtime_io.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {

namespace fs = std::filesystem;
using util::Json;

namespace {

bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// Returns a reference into the record, so the record must outlive its use.
const std::string& result_text(const ClockTaskRecord& r) { return is_blank(r.detail) ? r.summary : r.detail; }

// A pending permission outranks the event: a record that awaits one and also has the event "Stop"
// gives 2, not 1.
std::uint64_t status_of(const ClockTaskRecord& r) {
    if (r.awaiting_permission) return 2;
    return r.event == "Stop" ? 1 : 0;
}

std::string title_of(const ClockTaskRecord& r) {
    std::string title = r.agent + " \u00B7 " + (is_blank(r.summary) ? r.event : r.summary);
    // clean_clock_text keeps line feeds, so they are replaced here to hold the title to one line.
    // A blank summary falls back to the event, as in "agent · Stop".
    std::replace(title.begin(), title.end(), '\n', ' ');
    std::replace(title.begin(), title.end(), '\r', ' ');
    return clean_clock_text(title, kClockTaskTitleBytes);
}

// The whole file when it is a regular file within the bound; opened without
// waiting on a FIFO swapped in since the path was checked.
std::optional<std::vector<std::uint8_t>> read_picture_file(const fs::path& path) {
    // The path given is already canonical, so a symbolic link as its last component means it
    // changed after the check; O_NOFOLLOW then makes the open fail.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::vector<std::uint8_t>> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uintmax_t>(st.st_size) <= kMaxTaskImageFileBytes) {
        // One byte more than the reported size, to notice growth at the bound: a file of 12582912
        // bytes gets a buffer of 12582913, and if that fills up, the test after the loop refuses
        // it. A file that shrank ends early and is cut to what was read.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (!failed && got <= kMaxTaskImageFileBytes) {
            bytes.resize(got);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

// Whether every component of `root` begins `path` (both canonical).
bool inside(const fs::path& path, const fs::path& root) {
    // Whole components are compared, not characters: "/work/app2/a.png" is not inside "/work/app",
    // although the text begins the same.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Json command(std::string_view action) { return Json{{"action", action}}; }

// Clears the busy flag however the request ends.
struct BusyRelease {
    // Holds its own share of the state, so the flag can still be cleared when the coroutine is
    // destroyed while suspended.
    std::shared_ptr<state::AppState> state;
    ~BusyRelease() {
        if (state) state->task_image_busy.store(false);
    }
};

}  // namespace

std::string clean_clock_text(std::string_view text, std::size_t max_bytes) {
    const std::string valid = util::utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        char32_t cp = 0;
        std::size_t len = util::decode_utf8_at(valid, i, cp);
        if (len == 0) len = 1;  // not reached after utf8_lossy
        // The test is on code points because bytes 0x80 to 0x9F also occur inside ordinary
        // characters. U+0085 (C2 85) becomes one space, while U+00C0 (C3 80) is copied whole.
        const bool control = (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
        if (control) out.push_back(' ');
        else out.append(valid, i, len);
        i += len;
    }
    return util::trim_to_max_bytes(out, max_bytes);
}

std::string clock_task_id(const ClockTaskRecord& record) {
    std::string input = record.session_id;
    // Appends the number high byte first whatever the machine's byte order: 258 adds six zero
    // bytes, then 01 and 02. A changed `content_seq` therefore gives the same session a new id.
    for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<char>((record.content_seq >> shift) & 0xFF));
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < 8)
        return std::string(16, '0');
    return util::hex_lower(std::span<const std::uint8_t>(digest.data(), 8));
}

Json build_clock_task_list(std::span<const ClockTaskRecord> records, std::size_t limit) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < records.size() && i < limit; ++i) {
        const auto& r = records[i];
        // Texts are cut to the short list limits; the detail answer below uses longer ones. The
        // image count is capped, so a record with 5 images shows 3. An empty span or a limit of 0
        // gives an empty array.
        rows.push_back(Json{
            {"id", clock_task_id(r)},
            {"images", std::min(r.local_images.size(), kClockTaskMaxImages)},
            {"next", clean_clock_text(r.next_step, kClockTaskNextBytes)},
            {"result", clean_clock_text(result_text(r), kClockTaskResultBytes)},
            {"status", status_of(r)},
            {"title", title_of(r)},
            {"updated", r.updated_at_s},
        });
    }
    return rows;
}

std::optional<TaskImage> load_task_image_blocking(const fs::path& workspace, const fs::path& image) {
    std::error_code ec;
    // Resolving both paths removes links and ".." first, so a link inside the workspace is judged
    // by where it leads. A path that does not exist ends here.
    const fs::path root = fs::canonical(workspace, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(image, ec);
    if (ec) return std::nullopt;
    // The root folder would admit every file of the system.
    if (root == root.root_path()) return std::nullopt;
    if (!inside(file, root)) return std::nullopt;
    // An early refusal by path; read_picture_file repeats the type and size test on the open
    // descriptor, since the file can change in between.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxTaskImageFileBytes || ec) return std::nullopt;

    auto bytes = read_picture_file(file);
    if (!bytes) return std::nullopt;
    const auto format = media::picture_format_of(*bytes, file.extension().native());
    if (!format) return std::nullopt;
    auto picture = media::decode_picture(*bytes, *format);
    if (!picture) return std::nullopt;
    // Frees the file's bytes, up to 12 MiB, before the resize needs memory of its own.
    bytes.reset();
    const auto [w, h] = media::fit_within(picture->width, picture->height, kClockTaskImageBox);
    const media::RgbPicture small = media::box_resize(*picture, w, h);
    return TaskImage{media::rgb565_be_bytes(small), w, h};
}

boost::asio::awaitable<std::optional<TaskImage>> spawn_task_image_load(runtime::Runtime& runtime,
                                                                       const fs::path& workspace,
                                                                       const fs::path& image) {
    // The paths are captured by value for the pool thread. An exception, such as running out of
    // memory while decoding, becomes "no picture", so the clock still gets its error message.
    auto load = [workspace, image] {
        try {
            return load_task_image_blocking(workspace, image);
        } catch (...) {
            return std::optional<TaskImage>();
        }
    };
    co_return co_await runtime::run_blocking(runtime, std::move(load));
}

// State, target and records are taken by value because a coroutine can outlive the caller's
// arguments. `runtime` is a reference and must last until the end.
boost::asio::awaitable<void> serve_clock_task_request(runtime::Runtime& runtime, std::shared_ptr<state::AppState> state,
                                                      transport::LocalTalkTarget target,
                                                      std::vector<ClockTaskRecord> records) {
    BusyRelease release{state};
    // No owning temporaries inside a co_await expression (see run_blocking):
    // every message and job is named first.
    auto send = [&](const Json& message) -> boost::asio::awaitable<bool> {
        // Capturing by reference works because this coroutine stays suspended, with its variables
        // alive, until the job is done.
        auto job = [&state, &target, &message] {
            return send_clock_intercom_command(message, target, state->clock_link);
        };
        auto sent = co_await runtime::run_blocking(runtime, std::move(job));
        co_return sent.ok();
    };

    const Json ask = command("clock_task_image_request");
    auto ask_job = [&state, &target, &ask] { return send_clock_intercom_command(ask, target, state->clock_link); };
    auto asked = co_await runtime::run_blocking(runtime, std::move(ask_job));
    if (!asked) co_return;
    const Json answer = asked->data;
    if (!answer.is_object()) co_return;
    const auto request_it = answer.find("request");
    const auto id_it = answer.find("id");
    // Without a valid request number there is nothing an error message could refer to, so these
    // cases end in silence. A negative number fails the unsigned test.
    if (request_it == answer.end() || !request_it->is_number_unsigned() || id_it == answer.end() ||
        !id_it->is_string())
        co_return;
    const std::uint64_t request = request_it->get<std::uint64_t>();
    const std::string id = id_it->get<std::string>();

    const ClockTaskRecord* record = nullptr;
    // If the session has moved on since the clock got its list, its id differs and `record` stays
    // null. The pointer remains valid as `records` is not changed afterwards.
    for (const auto& r : records) {
        if (clock_task_id(r) == id) {
            record = &r;
            break;
        }
    }

    // A detail request is settled before any image is looked at. An unknown task still gets an
    // answer, with both texts empty.
    if (const auto detail = answer.find("detail"); detail != answer.end() && detail->is_boolean() && detail->get<bool>()) {
        Json message = command("clock_task_detail");
        message["request"] = request;
        message["result"] = record ? clean_clock_text(result_text(*record), kClockTaskDetailResultBytes) : "";
        message["next"] = record ? clean_clock_text(record->next_step, kClockTaskDetailNextBytes) : "";
        co_await send(message);
        co_return;
    }

    std::optional<TaskImage> picture;
    const auto image_it = answer.find("image");
    // The index is checked before it is used: with 2 images only 0 and 1 pass. A failed condition
    // or load leads to the same error message below.
    if (record && record->task_workspace && image_it != answer.end() && image_it->is_number_unsigned() &&
        image_it->get<std::uint64_t>() < record->local_images.size()) {
        const fs::path workspace = *record->task_workspace;
        const fs::path image = record->local_images[image_it->get<std::uint64_t>()];
        picture = co_await spawn_task_image_load(runtime, workspace, image);
    }
    if (!picture) {
        Json message = command("clock_task_image_error");
        message["request"] = request;
        co_await send(message);
        co_return;
    }

    Json begin = command("clock_task_image_begin");
    begin["request"] = request;
    begin["width"] = picture->width;
    begin["height"] = picture->height;
    if (!co_await send(begin)) co_return;
    const auto& bytes = picture->rgb565;
    // At two bytes per pixel, a full 144 x 144 picture has 41472 bytes: 37 pieces of 1120 and a
    // last one of 32. Each piece is awaited before the next is built, so offsets go out in rising
    // order.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kClockTaskImageChunkBytes) {
        const std::size_t n = std::min(kClockTaskImageChunkBytes, bytes.size() - offset);
        Json chunk = command("clock_task_image_chunk");
        chunk["request"] = request;
        chunk["offset"] = offset;
        chunk["data"] = util::base64_encode(std::span<const std::uint8_t>(bytes.data() + offset, n));
        if (!co_await send(chunk)) co_return;
    }
}

}  // namespace vantrel::assistant
