// Runs the fake chat model server on 127.0.0.1 by hand or for a test in
// another language: prints its base address and answers until interrupted.
//   chat-sim [--lm-studio] [--model <name>]... [--reply <text>] [--bearer <key>]
// Lines on standard input, each answered with one line:
//   requests                   every request received so far, as a JSON array
//                              of {"method", "path", "body"} objects
//   model <name>               one more local model in the list
//   reply <text>               the assistant's text in every chat reply from now on
//   capabilities <name> <json> what /api/show answers as the model's capabilities
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/chat_sim.hpp"
#include "sim/control_program.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: chat-sim [--lm-studio] [--model <name>]... [--reply <text>] [--bearer <key>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using vantrel::sim::ChatSimMode;
    ChatSimMode mode = ChatSimMode::ollama;
    std::vector<std::string> models;
    std::optional<std::string> reply;
    std::optional<std::string> bearer;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--lm-studio") mode = ChatSimMode::lm_studio;
        else if (a == "--model" && has_value) models.emplace_back(argv[++i]);
        else if (a == "--reply" && has_value) reply = argv[++i];
        else if (a == "--bearer" && has_value) bearer = argv[++i];
        else return usage();
    }
    const sigset_t stop = vantrel::sim::block_stop_signals();  // before the server's thread starts
    vantrel::sim::ChatSim chat(mode);
    for (const auto& m : models) chat.add_model(m);
    if (reply) chat.set_reply(*reply);
    if (bearer) chat.require_bearer(*bearer);
    std::printf("%s\n", chat.base_url().c_str());
    std::fflush(stdout);
    vantrel::sim::serve_control_lines(stop, [&chat](const std::string& line) -> std::string {
        if (line == "requests") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& r : chat.requests())
                list.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
            return list.dump();
        }
        if (line.rfind("model ", 0) == 0) {
            chat.add_model(line.substr(6));
            return "ok";
        }
        if (line.rfind("reply ", 0) == 0) {
            chat.set_reply(line.substr(6));
            return "ok";
        }
        if (line.rfind("capabilities ", 0) == 0) {
            const std::string rest = line.substr(13);
            const auto space = rest.find(' ');
            if (space != std::string::npos && nlohmann::json::accept(rest.substr(space + 1))) {
                chat.set_capabilities(rest.substr(0, space), nlohmann::json::parse(rest.substr(space + 1)));
                return "ok";
            }
            return "error: capabilities <name> <json>";
        }
        return "error: unknown command " + line;
    });
}
