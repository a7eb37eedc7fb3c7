#pragma once
// An mDNS responder for tests on a loopback UDP port (never the multicast
// group). It answers A queries for the names it knows by unicast to the
// asker, in the shape a test picks: plain, with compression pointers, with
// records to skip first, or broken (wrong type or name, bad length,
// truncated, pointer loop, not a response, public address), optionally late.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::sim {

enum class MdnsReplyShape {
    answer,              // question echoed, answer name written out
    compressed,          // question echoed, answer name a pointer to it
    skip_then_answer,    // TXT and AAAA records for the name, then the A record
    wrong_name,          // an A record for another name only
    wrong_type,          // an AAAA record only
    bad_length,          // type A with 6 bytes of data
    truncated,           // the datagram ends inside the answer
    pointer_loop,        // the answer name points at itself
    not_response,        // response bit clear
    public_address,      // an A record with a public address
    silent,              // no datagram at all
};

class MdnsResponder {
public:
    MdnsResponder();
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    std::uint16_t port() const;

    // The A record of `name` (lower case, ".local").
    void add_host(const std::string& name, const std::string& ipv4);
    // The datagrams sent for each query, in order (default: one `answer`).
    void set_replies(std::vector<MdnsReplyShape> shapes);
    // Delay before the first datagram of each reply.
    void set_delay_ms(int ms);

    // Names asked, one per query received.
    std::vector<std::string> queries() const;
    void clear_queries();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The DNS message of one reply shape for `name` (its own writer, independent
// of the application's reader).
std::vector<std::uint8_t> mdns_reply_datagram(MdnsReplyShape shape, const std::string& name,
                                              const std::string& ipv4);

}  // namespace vantrel::sim
