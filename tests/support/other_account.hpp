#pragma once
// Peers of another account. A TCP connection whose client socket belongs to
// another account: a forked child takes the account (setgid, setuid),
// connects over loopback and hands the connected socket back over a UNIX
// socket pair. The socket stays that
// account's after the child has gone, so the test holds a peer it does not
// own. Changing the UID needs root (the tests run as root here); where it
// cannot be done, `skip` says why.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace vantrel::testing {

inline constexpr uid_t kNobodyUid = 65534;

struct OtherAccountConnection {
    int fd = -1;       // the connected client socket, owned by the caller
    std::string skip;  // why there is none, when the UID could not be changed
};

// One byte carrying a descriptor (SCM_RIGHTS); not to be copied.
struct DescriptorMessage {
    char byte = 'c';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    DescriptorMessage() {
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// In the child of a threaded process: only system calls. Takes `uid` for
// good, or ends the child with status 3.
inline void take_account_in_child(uid_t uid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid) ::_exit(3);
}

struct DescriptorFromChild {
    int fd = -1;
    std::string skip;
};

// Forks a child that runs `steps` (system calls only; it gives a descriptor,
// or ends with _exit: 3 when it could not take `uid`) and hands the
// descriptor back over a unix socket pair. The child is always reaped.
template <typename Steps>
DescriptorFromChild descriptor_from_child(uid_t uid, Steps steps) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        const int fd = steps();
        DescriptorMessage message;
        cmsghdr* c = CMSG_FIRSTHDR(&message.header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &message.header, 0) == 1 ? 0 : 5);
    }
    ::close(pair[1]);
    DescriptorFromChild out;
    if (child > 0) {
        DescriptorMessage message;
        if (::recvmsg(pair[0], &message.header, MSG_CMSG_CLOEXEC) == 1) {
            if (cmsghdr* c = CMSG_FIRSTHDR(&message.header); c && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&out.fd, CMSG_DATA(c), sizeof out.fd);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            out.skip = "the child could not take uid " + std::to_string(uid);
    }
    ::close(pair[0]);
    return out;
}

inline OtherAccountConnection connect_as_other_account(const boost::asio::ip::tcp::endpoint& to,
                                                       uid_t uid = kNobodyUid) {
    if (::geteuid() != 0) return {-1, "taking another UID needs root; running as uid " + std::to_string(::geteuid())};
    const auto* address = to.data();
    const auto size = static_cast<socklen_t>(to.size());
    const int family = to.protocol().family();
    auto got = descriptor_from_child(uid, [&] {
        take_account_in_child(uid);
        const int fd = ::socket(family, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, address, size) != 0) ::_exit(4);
        return fd;
    });
    return {got.fd, std::move(got.skip)};
}

// A unix socket that listens as another account, at a path ("/...": bound
// while the child is still root, so the file is ours and only the kernel's
// answer about the listener tells) or an abstract name ("@..."). The child
// binds it, takes the account, listens and hands the socket back; whoever
// connects is told that account is the peer (SO_PEERCRED). `fd` is owned
// by the caller.
struct OtherAccountListener {
    int fd = -1;
    std::string skip;
};

inline OtherAccountListener listen_as_other_account(const std::string& address, uid_t uid = kNobodyUid) {
    if (::geteuid() != 0) return {-1, "taking another UID needs root; running as uid " + std::to_string(::geteuid())};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.size() < 2 || address.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, address.data(), address.size());
    if (address.front() == '@') addr.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (address.front() == '@' ? 0 : 1));
    auto got = descriptor_from_child(uid, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) ::_exit(4);
        take_account_in_child(uid);
        if (::listen(fd, 16) != 0) ::_exit(4);
        return fd;
    });
    return {got.fd, std::move(got.skip)};
}

}  // namespace vantrel::testing
