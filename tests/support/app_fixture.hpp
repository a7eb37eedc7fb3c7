#pragma once
// The application's state, a fake web view and a runtime for command tests,
// in a temporary HOME.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "state/app_state.hpp"
#include "app/command_table.hpp"
#include "app/run.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_home.hpp"
#include "platform/fake_web_view.hpp"
#include "platform/fake_credential_store.hpp"
#include "support/scoped_tools.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::testing {

// A UDP port on 127.0.0.1 that takes queries and never answers, so ".local"
// lookups from command tests stay on this machine and fail quickly.
class SilentMdnsPort {
public:
    SilentMdnsPort() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentMdnsPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentMdnsPort(const SilentMdnsPort&) = delete;
    SilentMdnsPort& operator=(const SilentMdnsPort&) = delete;

    transport::lan::MdnsSettings settings() const {
        return {.destination_address = "127.0.0.1",
                .destination_port = port_,
                .wait = std::chrono::milliseconds(60),
                .receive_timeout = std::chrono::milliseconds(20)};
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct AppFixture {
    TempHome home;
    SilentMdnsPort mdns;
    // Serial candidates from an empty private folder: no real device is opened.
    UsbFolder usb_folder;
    // No command test reaches the desktop's real keyring.
    platform::FakeCredentialStore credentials;
    ScopedTools<const platform::CredentialStore*> credentials_installed{&credentials};
    runtime::Runtime runtime;
    platform::FakeWebView view;
    std::shared_ptr<state::AppState> state = app::load_app_state(mdns.settings());
    std::shared_ptr<const app::CommandTable> table = app::attach_app(view, runtime, state).value();

    AppFixture() = default;
    ~AppFixture() { runtime.shutdown(); }

    // The limit only catches a hang: a long command (a recording through
    // recognition in pieces) takes minutes on a heavily loaded machine.
    Result<std::string> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return view.invoke(name, args, std::chrono::minutes(3));
    }
};

// The one companion profile, active, with no local role chosen.
inline void use_only_companion(state::AppState& state, const std::string& id, const std::string& nickname) {
    settings::CharacterStore store = settings::character_store_snapshot(state.characters);
    store.active_avatar_id = id;
    settings::CharacterProfile profile;
    profile.id = id;
    profile.nickname = nickname;
    store.profiles = {profile};
    store.active_local_role_id.reset();
    state.characters.replace(store);
}

}  // namespace vantrel::testing
