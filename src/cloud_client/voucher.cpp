/*
 * Redeems a voucher code for credits. redeem_voucher refuses a blank token or code before any
 * network use, posts the code and passes the reply to parse_voucher_reply; voucher_reply_json
 * writes the result out for the caller.
 */
#include "cloud_client/voucher.hpp"

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {

VoucherRedeem parse_voucher_reply(const util::Json& reply) {
    VoucherRedeem r;
    // Missing numbers become 0 instead of failing the redemption.
    r.credits_added = int_field(reply, {"credits_added", "added", "amount", "bonus_awarded"}).value_or(0);
    r.credits_balance = int_field(reply, {"credits_balance", "balance"}).value_or(0);
    auto message = text_field(reply, {"message"});
    if (message && !util::trim_unicode(*message).empty()) {
        r.message = std::move(*message);
    } else {
        // Built from the numbers read above, so they must be set first: {"added": 50, "balance":
        // 120} without a message reports +50 and 120.
        r.message = "兑换成功！已到账 +" + std::to_string(r.credits_added) + " 积分，当前余额 " +
                    std::to_string(r.credits_balance);
    }
    return r;
}

Result<VoucherRedeem> redeem_voucher(std::string_view base_url_setting, std::string_view token, std::string_view code) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    // The trimmed copies are what gets tested and sent, so blanks around a pasted code do no harm.
    const std::string bearer(util::trim_unicode(token));
    if (bearer.empty()) return make_error("请先登录 Vantrel 云端账号再核销兑换码");
    const std::string voucher(util::trim_unicode(code));
    if (voucher.empty()) return make_error("请输入兑换码");
    VANTREL_TRY(auto client, cloud_http_client());
    auto request = cloud_json_request("POST", base + "/api/v1/credits/redeem", util::Json{{"code", voucher}});
    cloud_bearer_auth(request, bearer);
    auto response = client->send(request);
    if (!response) return make_error("兑换积分失败: " + response.error().text());
    VANTREL_TRY(const std::string text, cloud_body_text(*response));
    VANTREL_TRY(const util::Json reply, cloud_reply_json(response->status, text, "解析兑换响应失败: "));
    return parse_voucher_reply(reply);
}

std::string voucher_reply_json(const VoucherRedeem& r) {
    util::OrderedJson j = util::OrderedJson::object();
    // Fixed to true, so this fits successful redemptions alone; failures leave redeem_voucher as
    // errors.
    j["ok"] = true;
    j["credits_added"] = r.credits_added;
    j["credits_balance"] = r.credits_balance;
    j["message"] = r.message;
    return util::dump_json(j);
}

}  // namespace vantrel::cloud_client
