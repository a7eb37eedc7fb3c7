#pragma once
// Turning a voucher code into credits.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

struct VoucherRedeem {
    std::int64_t credits_added = 0;
    std::int64_t credits_balance = 0;
    std::string message;
    bool operator==(const VoucherRedeem&) const = default;
};

// The reply members, leniently: added under "credits_added" | "added" |
// "amount" | "bonus_awarded", balance under "credits_balance" | "balance"
// (0 when absent), and the built-in message when "message" is blank.
VoucherRedeem parse_voucher_reply(const util::Json& reply);

// POST /api/v1/credits/redeem {"code"} with the token. Errors, in the order
// checked: "请先登录 Vantrel 云端账号再核销兑换码" (no token), "请输入兑换码"
// (blank code), "HTTP client error: {}", "兑换积分失败: {}", the error-body
// text, "解析兑换响应失败: {}".
Result<VoucherRedeem> redeem_voucher(std::string_view base_url_setting, std::string_view token, std::string_view code);

// {"ok": true, "credits_added", "credits_balance", "message"}.
std::string voucher_reply_json(const VoucherRedeem& redeem);

}  // namespace vantrel::cloud_client
