// Runs the clock simulator by hand: prints the serial port path (and with
// --lan the address of its HTTP face on 127.0.0.1 on a second line) and
// answers until interrupted.
//   clock-sim [--fw-version V] [--variant NAME] [--pace] [--noise] [--crlf] [--lan]
// Lines on standard input change the clock while it runs; each gets one line
// of answer ("ok", a JSON value, or "error: ..."):
//   env <temp_c> <rh_pct>   the sensor reads these values
//   env off                 the sensor reads nothing
//   avatar-name <text>      the status replies name the companion <text>
//   task-request <request> <id> detail|<image>
//                           the user opens a task: task_image_waiting, and the
//                           next image request is answered with it
//   task-request off        task_image_waiting cleared
//   wifi on | wifi off      the clock reports its HTTP face as its Wi-Fi address, or none
//   shot-fault              USB screen captures get a frame with a wrong checksum
//   mcp-log                 every MCP request received so far, as one JSON array
//   uploads                 every finished transfer, as a JSON array of
//                           {"kind", "route", "bytes", "declared_bytes"}
//   unplug                  the serial far end closes, as an unplugged cable would
//   lan-stop                the HTTP face closes, as a clock leaving the network would
//   recording <name> <pelk|wav> <rate> <seconds> <tone_hz> [transcript...]
//                           the recorder card holds one more recording; a
//                           name in double quotes may hold spaces
//   bookmarks <name> <sec>...  the recording <name> carries these bookmarks
//   macros                  the macro deck's stored slots, as JSON (null: never given any)
//   macros-set <json>       the macro deck holds these slots (a JSON array)
//   ticker-orders           every order the ticker received, as one JSON array
//   info-set <json object>  members laid over the INFO reply (bat_raw, pwr_sup, ...)
//   ota-set <json object>   members laid over the OTA slot reply (pull_state, other_valid, ...)
//   mcp-decline <action> <error>  the clock answers that MCP action {"ok":false,"error":<error>}
//   lan-decline <path> <error>    the HTTP face answers a POST to <path> (such as
//                           /api/reboot) 200 {"ok":false,"error":<error>}
//   talk <seq> usb|lan      a local-talk recording (a one-second tone unless
//                           one is set) waits for its reply on that route
//   clip <seq> [wav-file]   the user recorded voice clip <seq> (voice state
//                           "CLIP_READY"): the file's bytes, else a tone
//   partner <clip>          the partner dialogue waits ("WAITING") on clip
//                           <clip>; the latest voice clip is a tone unless set
//   ui-state <text>         the screen the clock reports ("SETTINGS_MENU", ...)
//   sessions <json array>   the agent session slots (revision: each one's event_seq)
//   actions                 every plain action text and settings id received, as JSON
//   counts                  {"pets", "chimes"} so far, as JSON
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/control_program.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"

namespace {

using vantrel::sim::LanHttpSim;
using vantrel::sim::SerialClockSim;

std::string control(SerialClockSim& sim, std::unique_ptr<LanHttpSim>& lan, const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    auto& model = *sim.model();
    if (cmd == "env") {
        std::string first;
        in >> first;
        std::lock_guard lock(model.mutex);
        if (first == "off") {
            model.env_valid = false;
            return "ok";
        }
        double temp = 0.0;
        double rh = 0.0;
        try {
            temp = std::stod(first);
        } catch (const std::exception&) {
            return "error: env <temp_c> <rh_pct> | env off";
        }
        if (!(in >> rh)) return "error: env <temp_c> <rh_pct> | env off";
        model.temp_c = temp;
        model.rh_pct = rh;
        model.env_valid = true;
        return "ok";
    }
    // "task-request <request> <id> detail|<image index>": the user opens a
    // task; the clock reports task_image_waiting and answers the next image
    // request with that task. "task-request off" clears the flag.
    if (cmd == "task-request") {
        std::string request, id, what;
        in >> request;
        std::lock_guard lock(model.mutex);
        if (request == "off") {
            model.task_image_waiting = false;
            return "ok";
        }
        if (!(in >> id >> what)) return "error: task-request <request> <id> detail|<image> | task-request off";
        nlohmann::json answer{{"id", id}};
        try {
            answer["request"] = std::stoull(request);
            if (what == "detail") answer["detail"] = true;
            else answer["image"] = std::stoull(what);
        } catch (const std::exception&) {
            return "error: task-request <request> <id> detail|<image> | task-request off";
        }
        model.tasks.answers.push_back(answer);
        model.task_image_waiting = true;
        return "ok";
    }
    if (cmd == "avatar-name") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        std::lock_guard lock(model.mutex);
        model.avatar_name = rest;
        return "ok";
    }
    if (cmd == "ui-state") {
        std::string state;
        if (!(in >> state)) return "error: ui-state <text>";
        std::lock_guard lock(model.mutex);
        model.ui_state = state;
        return "ok";
    }
    if (cmd == "sessions") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        auto list = nlohmann::json::parse(rest, nullptr, false);
        if (!list.is_array()) return "error: sessions <json array>";
        std::lock_guard lock(model.mutex);
        model.sessions.assign(list.begin(), list.end());
        // A slot's revision is its event_seq, as the clock counts them.
        model.session_revisions.clear();
        for (const auto& s : model.sessions)
            model.session_revisions.push_back(s.is_object() ? s.value("event_seq", std::uint64_t{1}) : 1);
        return "ok";
    }
    if (cmd == "actions") {
        std::lock_guard lock(model.mutex);
        return nlohmann::json(model.action_log).dump();
    }
    if (cmd == "counts") {
        std::lock_guard lock(model.mutex);
        return nlohmann::json{{"pets", model.pets}, {"chimes", model.chimes}}.dump();
    }
    if (cmd == "wifi") {
        std::string how;
        in >> how;
        if (how != "on" && how != "off") return "error: wifi on | wifi off";
        if (how == "on" && !lan) return "error: no HTTP face (start with --lan)";
        std::lock_guard lock(model.mutex);
        model.wifi_ip = how == "on" ? "127.0.0.1:" + std::to_string(lan->port()) : "";
        return "ok";
    }
    if (cmd == "recording") {
        vantrel::sim::SimRecording r;
        double seconds = 0.0;
        if (!(in >> std::quoted(r.name) >> r.format >> r.rate >> seconds >> r.tone_hz) || (r.format != "pelk" && r.format != "wav") ||
            r.rate == 0 || seconds < 0.0)
            return "error: recording <name> <pelk|wav> <rate> <seconds> <tone_hz> [transcript...]";
        r.samples = static_cast<std::uint64_t>(seconds * r.rate);
        std::string transcript;
        std::getline(in >> std::ws, transcript);
        if (!transcript.empty()) r.transcript = transcript;
        std::lock_guard lock(model.mutex);
        std::erase_if(model.recorder.recordings, [&](const auto& old) { return old.name == r.name; });
        model.recorder.recordings.push_back(std::move(r));
        return "ok";
    }
    if (cmd == "bookmarks") {
        std::string name;
        if (!(in >> std::quoted(name))) return "error: bookmarks <name> <sec>...";
        std::vector<double> marks;
        for (double sec = 0.0; in >> sec;) marks.push_back(sec);
        std::lock_guard lock(model.mutex);
        for (auto& r : model.recorder.recordings)
            if (r.name == name) {
                r.bookmarks_sec = std::move(marks);
                return "ok";
            }
        return "error: no recording " + name;
    }
    if (cmd == "macros") {
        std::lock_guard lock(model.mutex);
        const auto& stored = model.editions.keyloft.macros;
        return stored ? stored->dump() : "null";
    }
    if (cmd == "macros-set") {
        std::string text;
        std::getline(in >> std::ws, text);
        auto slots = nlohmann::json::parse(text, nullptr, false);
        if (!slots.is_array()) return "error: macros-set <json array>";
        std::lock_guard lock(model.mutex);
        model.editions.keyloft.macros = std::move(slots);
        return "ok";
    }
    if (cmd == "ticker-orders") {
        std::lock_guard lock(model.mutex);
        return nlohmann::json(model.editions.ticker.orders).dump();
    }
    if (cmd == "mcp-decline") {
        std::string action;
        std::string error;
        if (!(in >> action >> error)) return "error: mcp-decline <action> <error>";
        std::lock_guard lock(model.mutex);
        model.declined_actions[action] = error;
        return "ok";
    }
    if (cmd == "lan-decline") {
        std::string path;
        std::string error;
        if (!(in >> path >> error) || path.empty() || path[0] != '/') return "error: lan-decline <path> <error>";
        if (!lan) return "error: no HTTP face (start with --lan)";
        lan->decline_post(path, error);
        return "ok";
    }
    if (cmd == "info-set" || cmd == "ota-set") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        nlohmann::json patch = nlohmann::json::parse(rest, nullptr, false);
        if (!patch.is_object()) return "error: " + cmd + " <json object>";
        std::lock_guard lock(model.mutex);
        (cmd == "info-set" ? model.info_extra : model.ota_extra).update(patch);
        return "ok";
    }
    if (cmd == "talk") {
        std::uint64_t seq = 0;
        std::string route;
        if (!(in >> seq >> route) || seq == 0 || (route != "usb" && route != "lan"))
            return "error: talk <seq> usb|lan";
        std::lock_guard lock(model.mutex);
        model.start_local_talk(seq, route);
        return "ok";
    }
    if (cmd == "clip") {
        std::uint64_t seq = 0;
        if (!(in >> seq) || seq == 0) return "error: clip <seq> [wav-file]";
        std::string file;
        std::vector<std::uint8_t> bytes;
        if (in >> file) {
            std::ifstream f(file, std::ios::binary);
            if (!f) return "error: cannot read " + file;
            bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        std::lock_guard lock(model.mutex);
        if (!bytes.empty()) model.voice_clip = std::move(bytes);
        model.raise_voice_clip(seq);
        return "ok";
    }
    if (cmd == "partner") {
        std::uint64_t clip = 0;
        if (!(in >> clip) || clip == 0) return "error: partner <clip>";
        std::lock_guard lock(model.mutex);
        model.start_partner_dialogue(clip);
        return "ok";
    }
    if (cmd == "lan-stop") {
        lan.reset();
        return "ok";
    }
    if (cmd == "shot-fault") {
        auto sw = sim.switches();
        // 32 black pixels announced with a checksum they do not have.
        sw.shot_lines = std::vector<std::string>{"@@HIL_FB_BEGIN:8:4:DEADBEEF:3@@", "@@HIL_FB_DATA:nwAA@@",
                                                 "@@HIL_FB_END:DEADBEEF@@"};
        sim.set_switches(sw);
        return "ok";
    }
    if (cmd == "uploads") {
        std::lock_guard lock(model.mutex);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& t : model.uploads.completed)
            list.push_back({{"kind", t.kind}, {"route", t.route}, {"bytes", t.bytes.size()}, {"declared_bytes", t.declared_bytes}});
        return list.dump();
    }
    if (cmd == "mcp-log") {
        std::lock_guard lock(model.mutex);
        return nlohmann::json(model.mcp_log).dump();
    }
    if (cmd == "unplug") {
        sim.disconnect();
        return "ok";
    }
    return "error: unknown command " + cmd;
}

}  // namespace

int main(int argc, char** argv) {
    auto model = vantrel::sim::make_clock_model();
    vantrel::sim::SerialSwitches sw;
    bool with_lan = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fw-version" && i + 1 < argc) model->fw_version = argv[++i];
        else if (a == "--variant" && i + 1 < argc) model->fw_variant = argv[++i];
        else if (a == "--pace") sw.pace_115200 = true;
        else if (a == "--noise") sw.log_noise = true;
        else if (a == "--crlf") sw.crlf = true;
        else if (a == "--lan") with_lan = true;
        else {
            std::fprintf(stderr, "usage: clock-sim [--fw-version V] [--variant NAME] [--pace] [--noise] [--crlf] [--lan]\n");
            return 2;
        }
    }
    const sigset_t stop = vantrel::sim::block_stop_signals();  // before the simulator's thread starts
    SerialClockSim sim(model, sw);
    std::unique_ptr<LanHttpSim> lan;
    if (with_lan) lan = std::make_unique<LanHttpSim>(model);
    std::printf("%s\n", sim.port_path().c_str());
    if (lan) std::printf("%s\n", lan->base_url().c_str());
    std::fflush(stdout);
    vantrel::sim::serve_control_lines(stop, [&sim, &lan](const std::string& line) { return control(sim, lan, line); });
}
