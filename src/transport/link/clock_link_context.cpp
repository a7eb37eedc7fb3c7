/*
 * Builds the context that clock operations copy, trying to create one HTTP client for the clock
 * and another for the LAN link.
 */
#include "transport/link/clock_link_context.hpp"

#include "transport/lan/clock_http.hpp"
#include "transport/lan/lan_link_client.hpp"

namespace vantrel::transport {

ClockLinkContext make_clock_link_context(lan::MdnsSettings mdns) {
    ClockLinkContext ctx;
    auto clock = util::HttpClient::create(lan::clock_http_client_options());
    if (!clock) clock = util::HttpClient::create(util::HttpClientOptions{.reuse_connections = false});
    if (clock) ctx.clock_http = *clock;
    auto lan = util::HttpClient::create(lan::lan_link_client_options());
    if (lan) ctx.lan_link_http = *lan;
    // Written through the pointer into the existing cache object, so copies made from ctx see
    // these settings too.
    ctx.mdns_cache->settings = std::move(mdns);
    return ctx;
}

ClockLinkContext clone_clock_link_context(const ClockLinkContext& ctx) { return ctx; }

}  // namespace vantrel::transport
