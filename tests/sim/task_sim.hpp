#pragma once
// The clock's side of the coding-agent task screens, shared by its USB face
// (through ClockModel) and its sealed intercom face: queued answers to the
// desktop's "clock_task_image_request", every task message logged and
// answered ok, a picture rebuilt from its chunks with the simulator's own
// Base64, and a refusal per action. Not locked itself: its owner's lock
// guards it.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::sim {

struct TaskDesk {
    // What the clock answers to the next image requests, in order; "ok"
    // true is added unless the answer sets it. None queued: {"ok":false}.
    std::deque<nlohmann::json> answers;
    // Actions the clock answers with {"ok":false,"error":"refused"}.
    std::vector<std::string> refused;
    // Every task message received, in order (refused ones too).
    std::vector<nlohmann::json> log;

    // The picture as rebuilt from begin and chunks.
    struct Picture {
        std::uint64_t request = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> bytes;
        bool complete() const { return !bytes.empty() && bytes.size() == std::size_t(width) * height * 2; }
    };
    std::optional<Picture> picture;
    std::size_t bad_chunks = 0;  // wrong request, offset or Base64

    // The answer to a task action; none for any other action.
    std::optional<nlohmann::json> answer(const nlohmann::json& command);

    // The actions of the log, in order.
    std::vector<std::string> actions() const;
};

}  // namespace vantrel::sim
