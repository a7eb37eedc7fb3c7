// Writing the state event's payload, which goes to the page at every watch
// tick: a state as a connected clock reports it, with four agent sessions.
#include <string>

#include <benchmark/benchmark.h>

#include "transport/link/device_state.hpp"

namespace {

using namespace vantrel;

transport::DeviceState connected_state() {
    auto s = transport::device_state_default();
    s.connected = true;
    s.via = transport::DeviceVia::usb;
    s.wifi_ip = "192.168.1.20";
    s.temp_c = 21.5;
    s.notification_msg = "Build finished \"ok\"";
    s.avatar_name = "小夜";
    s.available_usb_ports = {"/dev/ttyACM0", "/dev/ttyACM1"};
    for (int i = 0; i < 4; ++i) {
        transport::ClockSessionSlot slot;
        slot.slot = i;
        slot.session_id = "session-" + std::to_string(i);
        slot.summary = std::string(120, 'x');
        s.sessions.push_back(slot);
    }
    return s;
}

void BM_StateEventPayload(benchmark::State& state) {
    const auto s = connected_state();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = transport::device_state_to_json(s);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["payload_B"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateEventPayload);

}  // namespace

BENCHMARK_MAIN();
