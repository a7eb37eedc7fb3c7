/*
 * Terminates TLS on a loopback port and relays the decrypted bytes to a plain one. The constructor
 * makes the certificates, writes the authority's PEM file, opens the listener and starts an accept
 * thread, which gives each connection its own relay thread. Those threads use State by plain
 * pointer or reference, so the destructor has to stop and join them before it releases sockets and
 * the TLS context.
 */
#include "sim/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel::sim {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("tls front: " + what); }

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) fail("key generation");
    return key;
}

// The context lets "hash" and "keyid" be computed from the certificates themselves, so the
// subject's public key must be set first and the issuer must already carry its key identifier.
// X509_add_ext stores a copy, which is why the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With a null issuer the certificate is self-signed: its own name becomes the issuer name and its
// own key signs it. The caller owns the result.
X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
    X509* cert = X509_new();
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until a day ahead, so a slightly slow clock doesn't see a certificate
    // from the future.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        // The client connects by address, and address checks match against this IP entry rather
        // than the common name.
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
        add_ext(cert, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) fail("signing");
    return cert;
}

}  // namespace

// `mutex` guards open_fds and threads while the relays run. The ports, listening socket and TLS
// context are set before the accept thread starts and stay unchanged until it has been joined.
struct TlsFront::State {
    std::uint16_t plain_port = 0;
    std::uint16_t port = 0;
    int listen_fd = -1;
    std::filesystem::path dir;
    std::filesystem::path ca_file;
    SSL_CTX* ctx = nullptr;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<int> open_fds;
    std::vector<std::thread> threads;
    std::thread acceptor;

    // Descriptors stay listed until the destructor. Relays shut their sockets down but don't close
    // them, so a listed number can't be reused for something else before the destructor acts on
    // it.
    void track(int fd) {
        std::lock_guard lock(mutex);
        open_fds.push_back(fd);
    }

    void relay(int client) {
        // A client that hangs up first (one that refuses our certificate)
        // must not end the test process: OpenSSL writes to the socket with
        // write(2), so on this thread such a write fails with EPIPE instead.
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, client);
        int upstream = -1;
        if (SSL_accept(ssl) == 1) {
            // The plain peer is contacted after the handshake succeeds, so a client that rejects
            // the certificate never shows up there.
            upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            track(upstream);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(plain_port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) pump(ssl, client, upstream);
        }
        // Sends the close notice without waiting for the client's. SSL_free leaves the socket
        // open, because SSL_set_fd doesn't hand over ownership.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        if (upstream >= 0) ::shutdown(upstream, SHUT_RDWR);
        ::shutdown(client, SHUT_RDWR);
    }

    void pump(SSL* ssl, int client, int upstream) {
        char buf[16384];
        while (!stopping) {
            // Bytes already decrypted inside the SSL object don't make the socket readable, so
            // polling first could stall while data is waiting.
            if (SSL_pending(ssl) == 0) {
                pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
                // The 200 ms limit makes the loop look at `stopping` again even when both sides
                // are idle.
                if (::poll(fds, 2, 200) < 0) return;
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = ::read(upstream, buf, sizeof buf);
                    if (n <= 0) return;
                    // A successful SSL_write has taken the whole buffer, as partial writes are off
                    // by default. The plain write below can stop short and needs its loop.
                    if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) return;
                }
                // The client socket is blocking, so calling SSL_read with nothing to read would
                // hold up data from upstream.
                if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            }
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                int err = SSL_get_error(ssl, n);
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
                return;
            }
            for (int off = 0; off < n;) {
                ssize_t w = ::write(upstream, buf + off, static_cast<std::size_t>(n - off));
                if (w <= 0) return;
                off += static_cast<int>(w);
            }
        }
    }

    void accept_loop() {
        while (!stopping) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping) return;
                continue;
            }
            track(fd);
            // Taken after track() has returned, because track() locks the same non-recursive
            // mutex.
            std::lock_guard lock(mutex);
            threads.emplace_back([this, fd] { relay(fd); });
        }
    }
};

TlsFront::TlsFront(std::uint16_t plain_port) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.plain_port = plain_port;

    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "Vantrel Test Authority", nullptr, nullptr, 1, true);
    EVP_PKEY* key = new_key();
    X509* leaf = new_cert(key, "127.0.0.1", ca, ca_key, 2, false);

    // mkdtemp overwrites the X characters in place, so it needs this writable string, which
    // afterwards holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-tls-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
    s.dir = tmpl;
    s.ca_file = s.dir / "test-ca.pem";
    FILE* f = std::fopen(s.ca_file.c_str(), "w");
    if (!f || !PEM_write_X509(f, ca)) fail("writing the CA file");
    std::fclose(f);

    s.ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the leaf and key, but add_extra_chain_cert takes
    // over the pointer it is given. It therefore gets a duplicate, and the frees below stay
    // correct.
    if (!s.ctx || SSL_CTX_use_certificate(s.ctx, leaf) != 1 || SSL_CTX_use_PrivateKey(s.ctx, key) != 1 ||
        SSL_CTX_add_extra_chain_cert(s.ctx, X509_dup(ca)) != 1)
        fail("server context");
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);

    s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one and getsockname reads it back into
    // addr.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(s.listen_fd, 16) != 0 || ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail("listening socket");
    s.port = ntohs(addr.sin_port);
    // Started last, when the state it reads is complete. Clients connecting earlier wait in the
    // listen backlog.
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TlsFront::~TlsFront() {
    State& s = *state_;
    // Set before the shutdown wakes accept4, so the accept loop sees it and returns instead of
    // retrying.
    s.stopping = true;
    ::shutdown(s.listen_fd, SHUT_RDWR);
    if (s.acceptor.joinable()) s.acceptor.join();
    {
        std::lock_guard lock(s.mutex);
        // Wakes relays blocked in a handshake, read or write. The accept thread has ended, so no
        // further clients are added.
        for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        // The threads are moved out so they can be joined without the lock: a relay just past its
        // handshake still needs it in track(), and joining under it would deadlock.
        threads.swap(s.threads);
    }
    for (auto& t : threads) t.join();
    for (int fd : s.open_fds) ::close(fd);
    ::close(s.listen_fd);
    SSL_CTX_free(s.ctx);
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(s.dir, ec);
}

std::uint16_t TlsFront::port() const { return state_->port; }
std::string TlsFront::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
const std::filesystem::path& TlsFront::ca_file() const { return state_->ca_file; }

}  // namespace vantrel::sim
