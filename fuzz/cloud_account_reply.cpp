// The cloud's account replies (sign-in methods, user, devices, credits,
// sign-in and voucher replies) through the lenient readers, then the
// snapshot they make written back out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_client/account.hpp"
#include "cloud_client/cloud_http.hpp"
#include "cloud_client/voucher.hpp"
#include "util/json.hpp"

using namespace vantrel::cloud_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vantrel::util::parse_json_strict(text);
    if (!parsed) return 0;
    const auto& reply = *parsed;

    CloudAccountSnapshot s;
    s.logged_in = true;
    s.cloud_base_url = normalize_cloud_base_url(text.substr(0, 32));
    s.providers = parse_login_providers(reply);
    s.user = parse_cloud_user(reply);
    s.devices = parse_cloud_device_list(reply);
    s.credits = parse_credits_summary(reply, s.user ? s.user->credits_balance : 0);
    const std::string out = cloud_account_snapshot_json(s);
    // What is written must read back as JSON.
    if (!vantrel::util::parse_json_strict(out)) __builtin_trap();

    (void)voucher_reply_json(parse_voucher_reply(reply));
    return 0;
}
