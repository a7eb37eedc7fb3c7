// Round trip of one MCP request over the USB line protocol against the clock
// simulator's pty (unpaced), and the bytes on the wire per request.
#include <string>

#include <benchmark/benchmark.h>

#include "sim/serial_sim.hpp"
#include "transport/usb/line_protocol.hpp"
#include "support/usb_folder.hpp"
#include "util/json.hpp"

namespace {

using namespace vantrel;

// The simulator's port as the one candidate in a private folder.
struct Bench {
    testing::UsbFolder folder;
    sim::SerialClockSim clock;
    transport::usb::UsbLink link;
    Bench() { folder.link("ttyACM0", clock.port_path()); }
};

util::Json request_of(std::size_t text_bytes) {
    return util::Json{{"action", "notify"}, {"text", std::string(text_bytes, 'a')}};
}

void report_wire(benchmark::State& state, const Bench& b, std::uint64_t sent0, std::uint64_t recv0,
                 const util::Json& req) {
    const double n = static_cast<double>(state.iterations());
    const double to_clock = static_cast<double>(b.clock.bytes_received() - recv0) / n;
    const double from_clock = static_cast<double>(b.clock.bytes_sent() - sent0) / n;
    const double json_bytes = static_cast<double>(util::dump_json(req).size());
    state.counters["wire_to_clock_B"] = to_clock;
    state.counters["wire_from_clock_B"] = from_clock;
    state.counters["request_json_B"] = json_bytes;
    state.counters["framing_overhead_x"] = to_clock / json_bytes;
}

// One exchange on a port that is already open (what each chunk of an upload
// costs beyond its probe).
void BM_McpExchangeOnOpenPort(benchmark::State& state) {
    Bench b;
    const auto req = request_of(static_cast<std::size_t>(state.range(0)));
    auto held = transport::usb::lock_usb_transaction(b.link);
    if (!transport::usb::open_usb_serial_port(b.link, "")) {
        state.SkipWithError("no port");
        return;
    }
    std::lock_guard slot(b.link.serial_port->mutex);
    const auto sent0 = b.clock.bytes_sent(), recv0 = b.clock.bytes_received();
    for (auto _ : state) {
        auto r = transport::usb::run_hil_mcp_exchange(*b.link.serial_port->port, req, 900, false);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    report_wire(state, b, sent0, recv0, req);
}
BENCHMARK(BM_McpExchangeOnOpenPort)->Arg(16)->Arg(1024)->Arg(8192)->UseRealTime();

// One whole transaction: lock file, open, configure, probe, request, close.
void BM_McpTransaction(benchmark::State& state) {
    Bench b;
    const auto req = request_of(static_cast<std::size_t>(state.range(0)));
    const auto sent0 = b.clock.bytes_sent(), recv0 = b.clock.bytes_received();
    for (auto _ : state) {
        auto r = transport::usb::run_usb_mcp_blocking(b.link, "", req, 900);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    report_wire(state, b, sent0, recv0, req);
}
BENCHMARK(BM_McpTransaction)->Arg(16)->Arg(1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
