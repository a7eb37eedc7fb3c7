/*
 * Plays the clock at the far end of a pty: one thread polls the master side, cuts the input into
 * lines, logs each one and answers those framed as "@@HIL:...@@" from the ClockModel. frame()
 * shapes a reply and write_raw() sends it, paced or not. The switches are copied once per line, so
 * a test's change shapes the replies to the next line. mutex_ guards the switches and the log; the
 * model has its own mutex, held during model access but not while sending or sleeping.
 */
#include "sim/serial_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <boost/crc.hpp>

#include "sim/screen_sim.hpp"
#include "sim/sim_codec.hpp"

namespace vantrel::sim {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxLine = 1 << 20;  // the simulator drops longer lines

bool starts_with(const std::string& s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string& s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The firmware's PackBits16: literal packets only, up to 128 pixels each.
std::string packbits16(const std::vector<std::uint16_t>& px) {
    // The count byte holds n - 1, so a full packet of 128 gives 127 and the top bit stays clear.
    // 300 pixels make packets of 128, 128 and 44 pixels, 603 bytes with their three count bytes.
    // No pixels give an empty string.
    std::string out;
    for (std::size_t i = 0; i < px.size(); i += 128) {
        std::size_t n = std::min<std::size_t>(128, px.size() - i);
        out += static_cast<char>(n - 1);
        for (std::size_t k = 0; k < n; ++k) {
            out += static_cast<char>(px[i + k] >> 8);
            out += static_cast<char>(px[i + k] & 0xFF);
        }
    }
    return out;
}

// 8N1 at 115200 baud: ten bits per byte.
constexpr std::uint64_t kLineBitsPerSecond = 115200;

std::chrono::nanoseconds line_time(std::size_t bytes) {
    return std::chrono::nanoseconds(static_cast<std::uint64_t>(bytes) * 10 * 1'000'000'000 / kLineBitsPerSecond);
}

// Whole bytes the line carries in `elapsed`.
std::size_t bytes_on_line(std::chrono::steady_clock::duration elapsed) {
    // The count is signed, so a zero or negative span gives 0 bytes and not a huge unsigned
    // number. One millisecond gives 11.52, cut to 11 bytes.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return ns <= 0 ? 0 : static_cast<std::size_t>(static_cast<std::uint64_t>(ns) * kLineBitsPerSecond / 10'000'000'000);
}

}  // namespace

SerialClockSim::SerialClockSim(ClockModelPtr model, SerialSwitches switches)
    : model_(std::move(model)), switches_(std::move(switches)) {
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0 || ::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0)
        throw std::runtime_error("clock sim: no pty");
    char name[128];
    if (::ptsname_r(master_fd_, name, sizeof name) != 0) throw std::runtime_error("clock sim: ptsname");
    port_path_ = name;
    slave_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) throw std::runtime_error("clock sim: cannot open pty slave");
    // Raw mode turns off echo and CR/LF translation; otherwise the terminal layer could echo
    // replies back as input or alter line ends. The master is made non-blocking so that
    // write_raw() gets EAGAIN from a full buffer and can give up in time.
    termios tio{};
    ::tcgetattr(slave_fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_fd_, TCSANOW, &tio);
    ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("clock sim: pipe");
    thread_ = std::thread([this] { run(); });
}

SerialClockSim::~SerialClockSim() {
    stop_ = true;
    if (wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    // Closed after the join, so the thread can't use a descriptor number that has been handed out
    // again. A master closed by an earlier disconnect is -1 and is skipped.
    for (int fd : {master_fd_, slave_fd_, wake_pipe_[0], wake_pipe_[1]})
        if (fd >= 0) ::close(fd);
}

SerialSwitches SerialClockSim::switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

void SerialClockSim::set_switches(SerialSwitches s) {
    std::lock_guard lock(mutex_);
    switches_ = std::move(s);
}

std::vector<std::string> SerialClockSim::received_lines() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void SerialClockSim::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

bool SerialClockSim::wait_for_line(const std::string& needle, std::chrono::milliseconds timeout) const {
    // The whole log is searched, so a line received before the call counts and returns true at
    // once. To wait for a fresh one, call clear_log() before triggering it.
    std::unique_lock lock(mutex_);
    return log_cv_.wait_for(lock, timeout, [&] {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    });
}

void SerialClockSim::disconnect() {
    stop_ = true;
    (void)!::write(wake_pipe_[1], "x", 1);
    // The join comes first because the thread uses master_fd_ without a lock. exchange() then
    // makes a second call, or one after a `disconnect_on` close, leave the descriptor alone. The
    // slave side stays open until destruction.
    if (thread_.joinable()) thread_.join();
    if (master_fd_ >= 0 && !disconnected_.exchange(true)) {
        ::close(master_fd_);
        master_fd_ = -1;
    }
}

void SerialClockSim::run() {
    std::string pending;
    char buf[4096];
    auto line_free_at = std::chrono::steady_clock::now();
    while (!stop_) {
        // The pipe just ends the wait and is never read, as a byte in it means that stop_ is set.
        // The 100 ms limit gets stop_ checked even without a wake-up.
        pollfd fds[2] = {{master_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, 100);
        if (rc < 0 && errno != EINTR) return;
        if (rc <= 0 || !(fds[0].revents & POLLIN)) continue;
        ssize_t n = ::read(master_fd_, buf, sizeof buf);
        if (n <= 0) {
            // EIO while no client holds the port: keep waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        bytes_received_ += static_cast<std::uint64_t>(n);
        if (switches().pace_incoming_115200) {
            // The line delivers ten bits per byte (8N1); a pty hands them over at once.
            const auto now = std::chrono::steady_clock::now();
            // The whole read is held back for its time on the line before its lines are handled:
            // 1152 bytes wait 100 ms. Idle time earns no credit, because the start is never
            // earlier than now.
            line_free_at = std::max(line_free_at, now) + line_time(static_cast<std::size_t>(n));
            std::this_thread::sleep_until(line_free_at);
        }
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t lf;
        // One read may bring several lines or part of one; an unfinished rest stays in `pending`
        // for the next read. stop_ is tested per line because handle_line() may close the port,
        // after which nothing more may be answered.
        while (!stop_ && (lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            handle_line(line);
        }
        // What is left here is an unfinished line. Once it is dropped, the bytes that still follow
        // are taken as the start of a new line.
        if (pending.size() > kMaxLine) pending.clear();
    }
}

void SerialClockSim::write_raw(const std::string& bytes, bool paced) {
    // Paced, the bytes keep to a schedule fixed when the write begins: byte k
    // is handed over once k + 1 byte times have passed since then. A sleep
    // that overruns delays the bytes due during it, never the ones after, so
    // the rate holds however late the wake-ups are.
    constexpr std::size_t kChunk = 16;  // bytes per wake-up when nothing is late
    const auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    auto give_up = start + std::chrono::seconds(5);
    while (done < bytes.size() && !disconnected_) {
        std::size_t len = bytes.size() - done;
        if (paced) {
            // What the schedule allows by now, counted from the start of the write. If a sleep
            // ends 5 ms in with 16 bytes done, 57 are due and the missing 41 are offered in one
            // write.
            const std::size_t due = std::min(bytes.size(), bytes_on_line(std::chrono::steady_clock::now() - start));
            if (due <= done) {
                std::this_thread::sleep_until(start + line_time(std::min(done + kChunk, bytes.size())));
                continue;
            }
            len = due - done;
        }
        ssize_t n = ::write(master_fd_, bytes.data() + done, len);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            bytes_sent_ += static_cast<std::uint64_t>(n);
            // Progress renews the limit, so a long paced reply may take more than five seconds in
            // total. When the limit does run out, the unsent rest is dropped without telling the
            // caller.
            give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (std::chrono::steady_clock::now() > give_up) return;  // nobody reads
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SerialClockSim::send(std::string text, const SerialSwitches& sw, bool is_pong) {
    write_raw(frame(std::move(text), sw, is_pong), sw.pace_115200);
}

std::string SerialClockSim::frame(std::string text, const SerialSwitches& sw, bool is_pong) {
    std::string out;
    const std::string eol = sw.crlf ? "\r\n" : "\n";
    if (sw.log_noise) {
        out += "I (48213) hil: heap free 183204, min 171880" + eol;
        out += "W (48214) wifi: sta disconnected, reason 201 @@" + eol;
    }
    // A probe answer looks at malformed_pong alone, other replies at `malform` alone. With the
    // fault on, "@@HIL_PONG:x@@" becomes "@@HIL_PONG:x".
    if (is_pong ? sw.malformed_pong : sw.malform == Malform::no_closing_marker) {
        if (ends_with(text, "@@")) text.resize(text.size() - 2);
    }
    out += text;
    if (is_pong || sw.malform != Malform::unterminated) out += eol;
    return out;
}

void SerialClockSim::send_screen(const SerialSwitches& sw) {
    std::vector<std::uint16_t> px;
    std::uint32_t w, h;
    {
        // Pixels and size are copied under one lock, so they belong to the same screen, and the
        // slow sending runs without it.
        std::lock_guard lock(model_->mutex);
        px = model_->screen_pixels();
        w = model_->screen_width;
        h = model_->screen_height;
    }
    std::string raw;
    for (auto p : px) {
        raw += static_cast<char>(p >> 8);
        raw += static_cast<char>(p & 0xFF);
    }
    // The checksum covers the unpacked pixels, high byte first, not the packed stream, and goes
    // into both the begin and the end line. A 2 by 1 screen packs into 1 + 4 = 5 bytes, so its
    // fields read "2:1:<crc>:5".
    boost::crc_32_type crc;
    crc.process_bytes(raw.data(), raw.size());
    char crc_hex[16];
    std::snprintf(crc_hex, sizeof crc_hex, "%08X", crc.checksum());
    const std::string rle = packbits16(px);
    const std::string fields =
        std::to_string(w) + ":" + std::to_string(h) + ":" + crc_hex + ":" + std::to_string(rle.size());
    for (const auto& line : sim_shot_lines(fields, rle, crc_hex)) send(line, sw);
}

void SerialClockSim::handle_line(const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        log_.push_back(line);
    }
    log_cv_.notify_all();
    SerialSwitches sw = switches();

    // The markers take 6 and 2 characters, so 8 is the least that leaves a valid length below.
    // "@@HIL:PING@@" has 12 characters and leaves the 4 of "PING".
    if (!starts_with(line, "@@HIL:") || !ends_with(line, "@@") || line.size() < 8) return;
    const std::string body = line.substr(6, line.size() - 8);
    std::string kind = body;
    // The MCP form is also an ACTION and must be tested first. A kind that no branch below knows
    // gets no answer.
    if (starts_with(body, "ACTION:B64_MCP:")) kind = "MCP";
    else if (starts_with(body, "ACTION:")) kind = "ACTION";

    // This runs on the simulator's own thread, which can't join itself, so it sets the flags and
    // closes the port directly. It comes before `silent` and `unanswered`, which therefore don't
    // prevent it.
    if (!sw.disconnect_on.empty() && sw.disconnect_on == kind) {
        disconnected_ = true;
        stop_ = true;
        ::close(master_fd_);
        master_fd_ = -1;
        return;
    }
    if (sw.silent || sw.unanswered.count(kind)) return;
    // Changes the local copy, so the stored switches keep their fault for later lines.
    if (!sw.malform_only.empty() && !sw.malform_only.count(kind)) sw.malform = Malform::none;
    if (sw.reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sw.reply_delay_ms));

    auto body_json = [&](const json& j) -> std::string {
        switch (sw.malform) {
            case Malform::bad_json: return "{\"ok\":tru";
            case Malform::empty_body: return "";
            default: return j.dump();
        }
    };

    if (kind == "PING") {
        std::string variant;
        {
            std::lock_guard lock(model_->mutex);
            variant = model_->fw_variant;
        }
        send("@@HIL_PONG:" + variant + "@@", sw, true);
    } else if (kind == "INFO") {
        json info;
        {
            std::lock_guard lock(model_->mutex);
            info = model_->info_json();
        }
        send("@@HIL_INFO:" + body_json(info) + "@@", sw);
    } else if (kind == "SHOT") {
        if (sw.shot_lines) {
            for (const auto& l : *sw.shot_lines) send(l, sw);
        } else {
            send_screen(sw);
        }
    } else if (kind == "REBOOT" || kind == "REBOOT_DL") {
        {
            std::lock_guard lock(model_->mutex);
            (kind == "REBOOT" ? model_->reboots : model_->download_reboots) += 1;
        }
        if (sw.ack_reboot) send("@@HIL_ACK:" + kind + ":{\"ok\":true}@@", sw);
    } else if (kind == "MCP") {
        const std::string b64 = body.substr(std::string_view("ACTION:B64_MCP:").size());
        auto decoded = sim_base64_decode(b64);
        // Parsing without exceptions yields a discarded value on bad JSON. Failed Base64 is mapped
        // to the same value, so one test covers both.
        json request = decoded ? json::parse(*decoded, nullptr, false) : json(json::value_t::discarded);
        if (request.is_discarded()) {
            send("@@HIL_ERR:bad_request@@", sw);
            return;
        }
        if (sw.mcp_reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sw.mcp_reply_delay_ms));
        // Both waits come before apply_mcp(), so a held request hasn't changed the model yet.
        // stop_ also ends the wait, or the destructor could not join while a test keeps the gate
        // shut.
        if (sw.mcp_reply_gate)
            while (!sw.mcp_reply_gate->is_open() && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        McpOutcome outcome;
        {
            std::lock_guard lock(model_->mutex);
            outcome = model_->apply_mcp(request);
        }
        if (outcome.no_reply) return;
        // The model has already handled the request when refuse_all is looked at, unlike for
        // settings and plain actions. Its own error text takes precedence over "refused".
        if (sw.refuse_all || outcome.rejected) {
            send("@@HIL_ERR:" + (outcome.rejected ? outcome.error : std::string("refused")) + "@@", sw);
            return;
        }
        const std::string prefix = sw.mcp_ack_second_form ? "@@HIL:ACK=B64_MCP:" : "@@HIL_ACK:B64_MCP:" + b64 + ":";
        std::string reply = frame(prefix + (sw.mcp_ack_payload ? *sw.mcp_ack_payload : body_json(outcome.reply)) + "@@", sw);
        if (!sw.error_after_ack.empty()) reply += frame("@@HIL_ERR:" + sw.error_after_ack + "@@", sw);
        // The configuration right behind the acknowledgement goes in the same
        // write: the desktop waits only briefly for it, and a busy machine
        // must not hold the simulator between the two.
        const std::string followup =
            outcome.config_followup && sw.config_followup_delay_ms >= 0
                ? frame("@@CONFIG_JSON:" + sim_base64_encode(outcome.config_followup->dump()) + "@@", sw)
                : std::string();
        if (!followup.empty() && sw.config_followup_delay_ms == 0) reply += followup;
        write_raw(reply, sw.pace_115200);
        if (!followup.empty() && sw.config_followup_delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sw.config_followup_delay_ms));
            write_raw(followup, sw.pace_115200);
        }
    } else if (kind == "ACTION") {
        const std::string text = body.substr(7);
        static const char* const settings_ids[] = {"WIFI_CONFIG", "CLOUD_CONFIG", "LOCAL_INTERCOM_KEY"};
        for (const char* id : settings_ids) {
            // The colon is part of the match, so "WIFI_CONFIG" without one falls through to the
            // plain actions.
            const std::string prefix = std::string(id) + ":";
            if (!starts_with(text, prefix)) continue;
            auto decoded = sim_base64_decode(text.substr(prefix.size()));
            json payload = decoded ? json::parse(*decoded, nullptr, false) : json(json::value_t::discarded);
            json reply;
            if (payload.is_discarded() || sw.refuse_all) {
                reply = json{{"ok", false}, {"error", "bad_payload"}};
            } else {
                std::lock_guard lock(model_->mutex);
                reply = model_->apply_settings(id, payload);
            }
            send("@@HIL_ACK:" + prefix + body_json(reply) + "@@", sw);
            return;
        }
        json reply;
        {
            std::lock_guard lock(model_->mutex);
            reply = sw.refuse_all ? json{{"ok", false}} : model_->apply_action(text);
        }
        // Repeats the full action text, where a settings answer repeats the id and leaves out the
        // payload.
        send("@@HIL_ACK:" + text + ":" + (sw.action_ack_text ? *sw.action_ack_text : body_json(reply)) + "@@", sw);
    }
}

}  // namespace vantrel::sim
