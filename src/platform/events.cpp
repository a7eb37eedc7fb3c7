/*
 * Turns a JSON payload into text and passes it to the sink, handing the sink's status back
 * unchanged.
 */
#include "platform/events.hpp"

namespace vantrel::platform {

Status emit_json(const EventSink& app, std::string_view event, const util::Json& payload) {
    return app.emit(event, util::dump_json(payload));
}

Status emit_json(const EventSink& app, std::string_view event, const util::OrderedJson& payload) {
    return app.emit(event, util::dump_json(payload));
}

}  // namespace vantrel::platform
