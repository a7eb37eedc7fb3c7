// Runs the fake cloud on 127.0.0.1 by hand or for a test in another
// language: prints its base address and answers until interrupted.
//   cloud-sim [--demo-login]
// Lines on standard input, each answered with one line:
//   requests   every request received so far, as a JSON array of
//              {"method", "path", "target"} objects
//   voucher <code> <credits>    a voucher worth <credits> can be redeemed once
//   auth-providers <json>       GET /api/auth/providers answers <json> from now on
//   chat-reply <text>           POST /api/v1/cloud/chat answers <text> from now on
#include <signal.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/cloud_sim.hpp"
#include "sim/control_program.hpp"

int main(int argc, char** argv) {
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--demo-login") demo = true;
        else {
            std::fprintf(stderr, "usage: cloud-sim [--demo-login]\n");
            return 2;
        }
    }
    const sigset_t stop = vantrel::sim::block_stop_signals();  // before the server's thread starts
    vantrel::sim::CloudSim cloud;
    cloud.set_demo_login(demo);
    std::printf("%s\n", cloud.base_url().c_str());
    std::fflush(stdout);
    vantrel::sim::serve_control_lines(stop, [&cloud](const std::string& line) {
        std::string answer;
        if (line == "requests") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& r : cloud.requests())
                list.push_back({{"method", r.method}, {"path", r.path}, {"target", r.target}});
            answer = list.dump();
        } else if (line.rfind("voucher ", 0) == 0) {
            std::istringstream in(line.substr(8));
            std::string code;
            long long credits = 0;
            if (in >> code >> credits) {
                cloud.add_voucher(code, credits);
                answer = "ok";
            } else {
                answer = "error: voucher <code> <credits>";
            }
        } else if (line.rfind("auth-providers ", 0) == 0) {
            const std::string body = line.substr(15);
            if (nlohmann::json::accept(body)) {
                vantrel::sim::CloudFault reply;
                reply.status = 200;
                reply.body = body;
                cloud.set_fault("GET", "/api/auth/providers", reply);
                answer = "ok";
            } else {
                answer = "error: auth-providers <json>";
            }
        } else if (line.rfind("chat-reply ", 0) == 0) {
            cloud.set_chat_reply(line.substr(11));
            answer = "ok";
        } else {
            answer = "error: unknown command " + line;
        }
        return answer;
    });
}
