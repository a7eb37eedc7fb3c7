/*
 * Answers DNS queries on a loopback UDP socket with datagrams written byte by byte. One thread
 * receives a query, reads its name, logs it and looks it up; for a known host it builds and sends
 * one datagram per planned shape. The test's thread changes hosts, shapes and delay under a mutex,
 * and the loop copies them for each query, so a change applies from the next query on. The
 * datagram builder uses no shared state and can be called without a responder.
 */
#include "sim/mdns_responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantrel::sim {
namespace {

// DNS integers go high byte first: 0x8001 becomes 80 01.
void put16(std::vector<std::uint8_t>& m, unsigned v) {
    m.push_back(static_cast<std::uint8_t>(v >> 8 & 0xff));
    m.push_back(static_cast<std::uint8_t>(v & 0xff));
}
void put32(std::vector<std::uint8_t>& m, std::uint32_t v) {
    put16(m, v >> 16);
    put16(m, v & 0xffff);
}

// Each label is written as a length byte and its text, then a zero ends the name: "a.local"
// becomes 1 a 5 local 0. The last label has no dot after it, so the end of the string stands in
// for one and moves start past the loop's limit.
void put_name(std::vector<std::uint8_t>& m, const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        m.push_back(static_cast<std::uint8_t>(dot - start));
        m.insert(m.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    m.push_back(0);
}

// Writes six 16-bit fields, 12 bytes in all, which is why the first name in a message sits at
// offset 12. 0x8400 sets the response and authoritative bits; the ID stays 0.
void header(std::vector<std::uint8_t>& m, bool response, unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0) {
    put16(m, 0);
    put16(m, response ? 0x8400 : 0);
    put16(m, qd);
    put16(m, an);
    put16(m, ns);
    put16(m, ar);
}

// Completes a record whose name the caller has just written. 0x8001 is class IN with the mDNS
// cache-flush bit, and 120 is the lifetime in seconds. The length field is taken from the data, so
// the two agree here.
void record_tail(std::vector<std::uint8_t>& m, unsigned type, const std::vector<std::uint8_t>& data) {
    put16(m, type);
    put16(m, 0x8001);
    put32(m, 120);
    put16(m, static_cast<unsigned>(data.size()));
    m.insert(m.end(), data.begin(), data.end());
}

std::vector<std::uint8_t> ipv4_bytes(const std::string& text) {
    std::uint8_t a[4] = {0, 0, 0, 0};
    inet_pton(AF_INET, text.c_str(), a);
    return {a[0], a[1], a[2], a[3]};
}

// Reads the first question's name (uncompressed, as our client writes it).
std::string question_name(const std::uint8_t* d, std::size_t n) {
    std::string name;
    std::size_t pos = 12;
    while (pos < n && d[pos] != 0) {
        std::size_t len = d[pos];
        // A length above 63 is no plain label (compression pointers start at 0xC0), and a label
        // must end inside the datagram. Either failure gives an empty name.
        if (len > 63 || pos + 1 + len > n) return {};
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(d + pos + 1), len);
        pos += 1 + len;
    }
    // Host lookup is an exact match, so a query for "Clock.local" has to become "clock.local"
    // first.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

}  // namespace

std::vector<std::uint8_t> mdns_reply_datagram(MdnsReplyShape shape, const std::string& name, const std::string& ip) {
    std::vector<std::uint8_t> m;
    const auto addr = ipv4_bytes(ip);
    switch (shape) {
        case MdnsReplyShape::answer:
            header(m, true, 1, 1);
            put_name(m, name);
            put16(m, 1);
            // In a question the top bit of the class asks for a unicast reply; in a record the
            // same bit means cache flush.
            put16(m, 0x8001);
            put_name(m, name);
            record_tail(m, 1, addr);
            break;
        case MdnsReplyShape::compressed:
            header(m, true, 1, 1);
            put_name(m, name);
            put16(m, 1);
            put16(m, 0x8001);
            // The two top bits mark a pointer and the rest is the offset, so this writes C0 0C.
            put16(m, 0xC000 | 12);  // pointer to the question name
            record_tail(m, 1, addr);
            break;
        case MdnsReplyShape::skip_then_answer:
            // Counts two answers and one additional record, so the A record lies in the additional
            // section and a reader that stops after the answers misses it.
            header(m, true, 0, 2, 0, 1);
            put_name(m, name);
            // TXT data carries its own length byte: 4, then "test". This record's name is written
            // out at offset 12, where the next two point.
            record_tail(m, 16, {4, 't', 'e', 's', 't'});
            put16(m, 0xC000 | 12);
            record_tail(m, 28, std::vector<std::uint8_t>(16, 0xfe));
            put16(m, 0xC000 | 12);
            record_tail(m, 1, addr);
            break;
        case MdnsReplyShape::wrong_name:
            header(m, true, 0, 1);
            put_name(m, "other-" + name);
            record_tail(m, 1, addr);
            break;
        case MdnsReplyShape::wrong_type:
            header(m, true, 0, 1);
            put_name(m, name);
            record_tail(m, 28, std::vector<std::uint8_t>(16, 0xfe));
            break;
        case MdnsReplyShape::bad_length: {
            header(m, true, 0, 1);
            put_name(m, name);
            // The length field says 6 and six bytes follow, so the record is consistent and just
            // the size is wrong for type A.
            auto six = addr;
            six.push_back(0);
            six.push_back(0);
            record_tail(m, 1, six);
            break;
        }
        case MdnsReplyShape::truncated:
            header(m, true, 0, 1);
            put_name(m, name);
            record_tail(m, 1, addr);
            // Cuts three of the four address bytes while the length field still says 4.
            m.resize(m.size() - 3);
            break;
        case MdnsReplyShape::pointer_loop:
            header(m, true, 0, 1);
            put16(m, 0xC000 | 12);  // the name at offset 12 points at itself
            record_tail(m, 1, addr);
            break;
        case MdnsReplyShape::not_response:
            header(m, false, 0, 1);
            put_name(m, name);
            record_tail(m, 1, addr);
            break;
        case MdnsReplyShape::public_address:
            header(m, true, 0, 1);
            put_name(m, name);
            record_tail(m, 1, {8, 8, 8, 8});
            break;
        case MdnsReplyShape::silent:
            break;
    }
    return m;
}

// State shared by the test's thread and the receive thread. The socket and port are set before the
// thread starts and not changed while it runs; the mutex guards the members declared after it, and
// stop is atomic.
struct MdnsResponder::State {
    int fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    mutable std::mutex mutex;
    std::map<std::string, std::string> hosts;
    std::vector<MdnsReplyShape> shapes{MdnsReplyShape::answer};
    int delay_ms = 0;
    std::vector<std::string> asked;

    void run() {
        std::uint8_t buf[1500];
        while (!stop) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            // Covers the -1 of a receive timeout, which leads back to the stop check, and
            // datagrams too short for a DNS header.
            if (n < 12) continue;
            std::string name = question_name(buf, static_cast<std::size_t>(n));
            std::string ip;
            std::vector<MdnsReplyShape> plan;
            int delay = 0;
            {
                std::lock_guard lock(mutex);
                // Logged before the lookup, so unknown names and unreadable ones (as "") also
                // count as queries.
                asked.push_back(name);
                auto it = hosts.find(name);
                if (it == hosts.end()) continue;
                ip = it->second;
                // Copied so that the sleep and the sends run without the lock and don't block the
                // setters.
                plan = shapes;
                delay = delay_ms;
            }
            // One wait for the whole plan, on the only receive thread, so later queries queue in
            // the socket meanwhile.
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            for (auto shape : plan) {
                auto datagram = mdns_reply_datagram(shape, name, ip);
                // The silent shape builds no bytes; without this check an empty UDP datagram would
                // go out.
                if (datagram.empty()) continue;
                ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
            }
        }
    }
};

MdnsResponder::MdnsResponder() : state_(std::make_shared<State>()) {
    state_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (state_->fd < 0) throw std::runtime_error("mdns responder: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(state_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("mdns responder: bind");
    socklen_t len = sizeof addr;
    ::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&addr), &len);
    state_->port = ntohs(addr.sin_port);
    // A 20 ms receive timeout; without it the loop could block in recvfrom and the destructor's
    // join would never return.
    timeval tv{0, 20'000};
    ::setsockopt(state_->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Started last, once the socket is ready. The raw pointer stays valid because the destructor
    // joins the thread before the state is released.
    state_->thread = std::thread([s = state_.get()] { s->run(); });
}

// The socket is closed after the join, so the thread can't use a descriptor number that has been
// handed out again. The join may wait for a receive timeout or a reply delay in progress.
MdnsResponder::~MdnsResponder() {
    state_->stop = true;
    if (state_->thread.joinable()) state_->thread.join();
    ::close(state_->fd);
}

std::uint16_t MdnsResponder::port() const { return state_->port; }

// A second call for the same name replaces its address.
void MdnsResponder::add_host(const std::string& name, const std::string& ipv4) {
    std::lock_guard lock(state_->mutex);
    state_->hosts[name] = ipv4;
}

// With an empty list, queries are logged but get no reply.
void MdnsResponder::set_replies(std::vector<MdnsReplyShape> shapes) {
    std::lock_guard lock(state_->mutex);
    state_->shapes = std::move(shapes);
}

void MdnsResponder::set_delay_ms(int ms) {
    std::lock_guard lock(state_->mutex);
    state_->delay_ms = ms;
}

std::vector<std::string> MdnsResponder::queries() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
}

void MdnsResponder::clear_queries() {
    std::lock_guard lock(state_->mutex);
    state_->asked.clear();
}

}  // namespace vantrel::sim
