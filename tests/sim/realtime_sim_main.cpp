// Runs the fake OpenAI Realtime server on 127.0.0.1 by hand or for a test in
// another language: prints its API base ("http://127.0.0.1:<port>/v1", for
// VANTREL_OPENAI_API_URL) and answers until interrupted.
//   realtime-sim
// Lines on standard input, each answered with one line:
//   connections   every connection so far as a JSON array of
//                 {"target", "authorization", "messages"} objects
#include <signal.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/control_program.hpp"
#include "sim/realtime_sim.hpp"

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: realtime-sim\n");
        return 2;
    }
    const sigset_t stop = vantrel::sim::block_stop_signals();  // before the server's thread starts
    vantrel::sim::RealtimeSim realtime;
    std::printf("%s\n", realtime.api_base().c_str());
    std::fflush(stdout);
    vantrel::sim::serve_control_lines(stop, [&realtime](const std::string& line) -> std::string {
        if (line == "connections") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& c : realtime.connections()) {
                std::string authorization;
                for (const auto& [name, value] : c.handshake_headers)
                    if (name == "Authorization") authorization = value;
                list.push_back({{"target", c.target}, {"authorization", authorization}, {"messages", c.messages}});
            }
            return list.dump();
        }
        return "error: unknown command " + line;
    });
}
