#pragma once
// How the backend pushes "tabberly://..." events to the web interface. The
// web-view layer (window or headless bridge) supplies the function; emitting
// never blocks.
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::platform {

class EventSink {
public:
    using Fn = std::function<Status(std::string_view event, std::string payload_json)>;

    EventSink() = default;
    explicit EventSink(Fn fn) : fn_(std::move(fn)) {}

    // Sends one event; an absent sink drops it and reports success.
    Status emit(std::string_view event, std::string payload_json) const {
        if (!fn_) return {};
        return fn_(event, std::move(payload_json));
    }

private:
    Fn fn_;
};

}  // namespace vantrel::platform
