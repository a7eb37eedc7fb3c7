/*
 * Plays the clock for task commands: it recognises the action, logs the message, then refuses it,
 * hands out a queued reply or updates the picture being rebuilt. A begin has to precede its
 * chunks, and commands outside the task list leave the desk unchanged.
 */
#include "sim/task_sim.hpp"

#include <algorithm>

#include "sim/sim_codec.hpp"

namespace vantrel::sim {

using nlohmann::json;

namespace {
bool is_task_action(const std::string& a) {
    return a == "clock_task_image_request" || a == "clock_task_list" || a == "clock_tasks" ||
           a == "clock_task_detail" || a == "clock_task_image_begin" || a == "clock_task_image_chunk" ||
           a == "clock_task_image_error";
}
// Missing, negative and non-integer members read as 0, as does a json integer built from a signed
// C++ value.
std::uint64_t u64(const json& j, const char* name) {
    auto it = j.find(name);
    return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}
}  // namespace

std::optional<json> TaskDesk::answer(const json& command) {
    const std::string action = command.is_object() ? command.value("action", std::string()) : std::string();
    if (!is_task_action(action)) return std::nullopt;
    log.push_back(command);
    // A refusal returns before the queue or picture is touched, so a refused image request leaves
    // the queued answer for the next one.
    if (std::find(refused.begin(), refused.end(), action) != refused.end())
        return json{{"ok", false}, {"error", "refused"}};
    if (action == "clock_task_image_request") {
        if (answers.empty()) return json{{"ok", false}, {"error", "no_task_request"}};
        json a = answers.front();
        answers.pop_front();
        if (a.is_object() && !a.contains("ok")) a["ok"] = true;
        return a;
    }
    if (action == "clock_task_image_begin") {
        picture = Picture{u64(command, "request"), static_cast<std::uint32_t>(u64(command, "width")),
                          static_cast<std::uint32_t>(u64(command, "height")), {}};
    } else if (action == "clock_task_image_chunk") {
        auto data = command.contains("data") && command["data"].is_string()
                        ? sim_base64_decode(command["data"].get<std::string>())
                        : std::nullopt;
        // The offset must equal the bytes held so far: after 1000 bytes the next chunk has to
        // start at 1000, so repeats and gaps count as bad. The sender still gets ok.
        if (!picture || !data || u64(command, "request") != picture->request ||
            u64(command, "offset") != picture->bytes.size()) {
            ++bad_chunks;
        } else {
            picture->bytes.insert(picture->bytes.end(), data->begin(), data->end());
        }
    }
    return json{{"ok", true}};
}

std::vector<std::string> TaskDesk::actions() const {
    std::vector<std::string> out;
    for (const auto& m : log) out.push_back(m.value("action", std::string()));
    return out;
}

}  // namespace vantrel::sim
