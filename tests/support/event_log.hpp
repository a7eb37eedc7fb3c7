#pragma once
// An event sink for tests that keeps every event sent through it. Read
// `events` once the senders are done; count(), of() and clear() may be used
// while they run.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/event_sink.hpp"

namespace vantrel::testing {

struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;  // name, payload

    platform::EventSink sink() {
        return platform::EventSink([this](std::string_view name, std::string payload) -> Status {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(name), std::move(payload));
            return {};
        });
    }
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& e : events) n += e.first == name;
        return n;
    }
    // The payloads of one event, parsed, oldest first.
    std::vector<nlohmann::json> of(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::json> out;
        for (const auto& [n, payload] : events)
            if (n == name) out.push_back(nlohmann::json::parse(payload));
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex);
        events.clear();
    }
};

}  // namespace vantrel::testing
