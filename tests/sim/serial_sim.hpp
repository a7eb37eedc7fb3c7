#pragma once
// The clock's USB face: a pty pair whose far end speaks the "@@HIL" line
// protocol against a ClockModel. Tests open port_path() as the application
// would open the clock's serial device.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/clock_model.hpp"
#include "sim/reply_gate.hpp"

namespace vantrel::sim {

// How replies go wrong (never the probe answer, unless `malformed_pong`).
enum class Malform {
    none,
    no_closing_marker,  // the reply lacks its closing "@@"
    bad_json,           // the JSON body is broken
    empty_body,         // nothing between marker and "@@"
    unterminated,       // no line feed after the reply
};

struct SerialSwitches {
    bool silent = false;                 // read everything, answer nothing
    std::set<std::string> unanswered;    // frame kinds left unanswered: "PING", "INFO", "SHOT", "MCP", "ACTION"
    bool refuse_all = false;             // MCP gets "@@HIL_ERR:", settings {"ok":false}
    Malform malform = Malform::none;
    std::set<std::string> malform_only;  // frame kinds `malform` applies to; empty: all
    bool malformed_pong = false;         // "@@HIL_PONG:..." without the closing "@@"
    bool log_noise = false;              // firmware log lines before every reply
    bool crlf = false;                   // CR LF line endings
    int reply_delay_ms = 0;              // slow replies
    bool pace_115200 = false;            // bytes leave at 115200 baud (8N1)
    bool pace_incoming_115200 = false;   // bytes sent to the clock are taken in no faster than 115200 baud
    bool mcp_ack_second_form = false;    // "@@HIL:ACK=B64_MCP:" instead of "@@HIL_ACK:B64_MCP:<b64>:"
    int config_followup_delay_ms = 0;    // before "@@CONFIG_JSON:" (0: in the same write as the ack); negative: never sent
    std::string error_after_ack;         // "@@HIL_ERR:<this>@@" right after an MCP acknowledgement
    bool ack_reboot = false;             // answer REBOOT frames (a real clock just restarts)
    std::string disconnect_on;           // close the far end on receiving this frame kind
    // Lines sent in answer to SHOT instead of the screen (hand-made frames).
    std::optional<std::vector<std::string>> shot_lines;
    int mcp_reply_delay_ms = 0;          // before answering an MCP request only
    std::optional<ReplyGate> mcp_reply_gate;  // then an MCP answer waits until the test opens it
    // Sent as the payload of every MCP acknowledgement in place of the
    // model's reply: hand-made text, such as JSON that repeats a member.
    std::optional<std::string> mcp_ack_payload;
    // The text acknowledging a plain action (between "<action>:" and "@@")
    // instead of the clock's JSON reply.
    std::optional<std::string> action_ack_text;
};

class SerialClockSim {
public:
    // Opens the pty pair and starts answering. Throws std::runtime_error
    // when no pty can be had.
    explicit SerialClockSim(ClockModelPtr model = make_clock_model(), SerialSwitches switches = {});
    ~SerialClockSim();
    SerialClockSim(const SerialClockSim&) = delete;
    SerialClockSim& operator=(const SerialClockSim&) = delete;

    // The device path the application opens (/dev/pts/N).
    const std::string& port_path() const { return port_path_; }
    const ClockModelPtr& model() const { return model_; }

    SerialSwitches switches() const;
    void set_switches(SerialSwitches s);

    // Every line received, in order, without its line end.
    std::vector<std::string> received_lines() const;
    void clear_log();
    // Waits until a received line contains `needle`; false after `timeout`.
    bool wait_for_line(const std::string& needle, std::chrono::milliseconds timeout) const;
    // Bytes written and read on the far end since the start.
    std::uint64_t bytes_sent() const { return bytes_sent_; }
    std::uint64_t bytes_received() const { return bytes_received_; }

    // Closes the far end now, as an unplugged cable would.
    void disconnect();

private:
    void run();
    void handle_line(const std::string& line);
    // One reply line as the switches shape it, and sending it.
    static std::string frame(std::string text, const SerialSwitches& sw, bool is_pong = false);
    void send(std::string text, const SerialSwitches& sw, bool is_pong = false);
    void write_raw(const std::string& bytes, bool paced);
    void send_screen(const SerialSwitches& sw);

    ClockModelPtr model_;
    std::string port_path_;
    int master_fd_ = -1;
    int slave_fd_ = -1;  // kept open so the pair survives the client's closes
    int wake_pipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> disconnected_{false};
    std::atomic<std::uint64_t> bytes_sent_{0};
    std::atomic<std::uint64_t> bytes_received_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable log_cv_;
    SerialSwitches switches_;
    std::vector<std::string> log_;
};

}  // namespace vantrel::sim
