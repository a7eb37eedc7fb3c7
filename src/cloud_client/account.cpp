/*
 * Turns the cloud's JSON replies into an account snapshot and writes that snapshot back out as
 * JSON. The readers accept several spellings of a member and fall back to defaults, so a thin
 * reply still gives a usable value. fetch_cloud_account ties them together: it asks for the
 * sign-in methods, then runs the user, device and credits requests through the caller's spawner,
 * and once these have run only the user reply can fail the call. The state shared between calls is
 * the remembered sign-in methods, which fetch_login_providers fills on success and
 * cached_login_providers reads, both under one mutex.
 */
#include "cloud_client/account.hpp"

#include <mutex>

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

// The value of the first name present, and which name that was.
std::optional<std::pair<std::string, std::string_view>> text_with_key(const util::Json& v,
                                                                      std::initializer_list<std::string_view> names) {
    // The order of the names is their priority: the first one that gives a text ends the search.
    // The returned view points at the caller's name, so callers pass string literals.
    for (auto name : names)
        if (auto t = util::json_text_field(v, name)) return std::make_pair(std::move(*t), name);
    return std::nullopt;
}

// Holds a single entry, so a success for another base address replaces the earlier one. The mutex
// must be held for any access to the entry.
struct LoginMethodsCache {
    std::mutex mutex;
    std::optional<std::pair<std::string, CloudLoginProviders>> entry;  // normalised base, methods
};

LoginMethodsCache& login_methods_cache() {
    static LoginMethodsCache cache;
    return cache;
}

// An absent number is written as null, so the member itself stays in the output.
util::OrderedJson optional_int(const std::optional<std::int64_t>& v) {
    return v ? util::OrderedJson(*v) : util::OrderedJson(nullptr);
}

}  // namespace

// --- Readers

CloudLoginProviders parse_login_providers(const util::Json& reply) {
    const util::Json* nested = member(reply, "providers");
    const util::Json& p = nested ? *nested : reply;
    CloudLoginProviders out;
    // Each method counts as offered unless the reply says otherwise. When this is not an object,
    // the struct's defaults give the same answer.
    if (p.is_object()) {
        out.email_password = bool_field(p, {"emailPassword", "email_password"}).value_or(true);
        out.email_otp = bool_field(p, {"emailOtp", "email_otp"}).value_or(true);
        out.google_oauth = bool_field(p, {"googleOAuth", "google_oauth"}).value_or(true);
    }
    // The demo members may sit beside "providers" instead of inside it, so the whole reply is the
    // second place to look. With {"providers": {}, "demoLogin": true} the inner object gives
    // nothing and the outer value turns the demo on. Unlike the other methods, it stays off when
    // neither place names it.
    auto demo = bool_field(p, {"demoLogin", "demo_login"});
    if (!demo) demo = bool_field(reply, {"demoLogin", "demo_login"});
    out.demo_login = demo.value_or(false);
    auto email = text_field(p, {"demoEmail", "demo_email"});
    // A text found in the inner object ends the search even if it trims to nothing; demo_email
    // then stays unset.
    if (!email) email = text_field(reply, {"demoEmail", "demo_email"});
    if (email) {
        std::string t(util::trim_unicode(*email));
        if (!t.empty()) out.demo_email = std::move(t);
    }
    return out;
}

std::optional<CloudUser> parse_cloud_user(const util::Json& reply) {
    const util::Json* nested = member(reply, "user");
    const util::Json& u = nested ? *nested : reply;
    CloudUser user;
    user.email = text_field(u, {"email"}).value_or("");
    user.id = text_field(u, {"id"}).value_or("");
    // Without an id or an e-mail the reply does not identify anyone, so the remaining members are
    // not read.
    if (user.email.empty() && user.id.empty()) return std::nullopt;
    user.display_name = text_field(u, {"display_name", "name"}).value_or("");
    user.credits_balance = int_field(u, {"credits_balance", "credits", "balance"}).value_or(0);
    return user;
}

CloudDevice parse_cloud_device(const util::Json& e) {
    CloudDevice d;
    // The member name is kept along with the text. For example, {"persona": "Calm"} gives
    // system_prompt "Calm" and prompt_key "persona". When no name matches, both keep their
    // defaults; voice and language below work the same way.
    if (auto p = text_with_key(e, {"system_prompt", "persona", "prompt"})) {
        d.system_prompt = std::move(p->first);
        d.prompt_key = std::string(p->second);
    }
    if (auto v = text_with_key(e, {"tts_voice", "voice"})) {
        d.tts_voice = std::move(v->first);
        d.voice_key = std::string(v->second);
    }
    if (auto l = text_with_key(e, {"language", "lang"})) {
        d.language = std::move(l->first);
        d.lang_key = std::string(l->second);
    }
    // A boolean "online" wins over "status". The status text is consulted only without it, and any
    // word other than "online", in whatever ASCII case, means offline.
    if (auto online = bool_field(e, {"online"})) {
        d.online = *online;
    } else if (auto status = text_field(e, {"status"})) {
        d.online = util::equals_ignore_ascii_case(*status, "online");
    }
    d.id = text_field(e, {"id"}).value_or("");
    d.device_mac = text_field(e, {"device_mac", "mac"}).value_or("");
    // Assigned only when present, because the struct's default is not empty; value_or("") would
    // wipe it. The same holds for avatar_id.
    if (auto sku = text_field(e, {"sku"})) d.sku = std::move(*sku);
    d.fw_variant = text_field(e, {"fw_variant"}).value_or("");
    d.fw_version = text_field(e, {"fw_version"}).value_or("");
    d.nickname = text_field(e, {"nickname", "name"}).value_or("");
    if (auto avatar = text_field(e, {"avatar_id"})) d.avatar_id = std::move(*avatar);
    d.last_seen_at = text_field(e, {"last_seen_at", "updated_at"}).value_or("");
    return d;
}

std::vector<CloudDevice> parse_cloud_device_list(const util::Json& reply) {
    const util::Json* list = nullptr;
    for (auto name : {"devices", "data"}) {
        const util::Json* m = member(reply, name);
        // A member that is not an array is passed over, so "data" can still supply the list. An
        // empty "devices" array does count and ends the search.
        if (m && m->is_array()) {
            list = m;
            break;
        }
    }
    if (!list && reply.is_array()) list = &reply;
    std::vector<CloudDevice> out;
    if (!list) return out;
    out.reserve(list->size());
    // Elements are not filtered: one without known members becomes a device with default values
    // and an empty id.
    for (const auto& element : *list) out.push_back(parse_cloud_device(element));
    return out;
}

CloudCreditsSummary parse_credits_summary(const util::Json& reply, std::int64_t fallback_balance) {
    const util::Json* nested = member(reply, "summary");
    const util::Json& s = nested ? *nested : reply;
    CloudCreditsSummary c;
    // The caller's balance is used only if the reply names none; a balance of 0 in the reply is
    // kept as 0.
    c.balance = int_field(s, {"balance", "credits_balance", "credits"}).value_or(fallback_balance);
    if (auto t = text_field(s, {"asr_rate_desc", "asr_pricing"})) c.asr_rate_desc = std::move(*t);
    if (auto t = text_field(s, {"tts_rate_desc", "tts_pricing"})) c.tts_rate_desc = std::move(*t);
    c.total_earned = int_field(s, {"total_earned", "earned_total"});
    c.total_spent = int_field(s, {"total_spent", "spent_total"});
    // Keeps the whole reply, not just the "summary" part that was read above.
    c.raw = reply;
    return c;
}

// --- Writers

util::OrderedJson write_cloud_device(const CloudDevice& d) {
    // Members come out in the order they are assigned here, so moving a line changes the text that
    // is produced.
    util::OrderedJson j = util::OrderedJson::object();
    j["id"] = d.id;
    j["device_mac"] = d.device_mac;
    j["sku"] = d.sku;
    j["fw_variant"] = d.fw_variant;
    j["fw_version"] = d.fw_version;
    j["nickname"] = d.nickname;
    j["avatar_id"] = d.avatar_id;
    j["system_prompt"] = d.system_prompt;
    j["tts_voice"] = d.tts_voice;
    j["language"] = d.language;
    j["online"] = d.online;
    j["last_seen_at"] = d.last_seen_at;
    j["prompt_key"] = d.prompt_key;
    j["voice_key"] = d.voice_key;
    j["lang_key"] = d.lang_key;
    return j;
}

util::OrderedJson write_cloud_account_snapshot(const CloudAccountSnapshot& s) {
    util::OrderedJson j = util::OrderedJson::object();
    j["logged_in"] = s.logged_in;
    j["cloud_base_url"] = s.cloud_base_url;
    util::OrderedJson p = util::OrderedJson::object();
    p["email_password"] = s.providers.email_password;
    p["email_otp"] = s.providers.email_otp;
    p["google_oauth"] = s.providers.google_oauth;
    p["demo_login"] = s.providers.demo_login;
    // No demo address is written as null, not left out; a missing user and missing credits are
    // treated the same way below.
    p["demo_email"] = s.providers.demo_email ? util::OrderedJson(*s.providers.demo_email) : util::OrderedJson(nullptr);
    j["providers"] = std::move(p);
    if (s.user) {
        util::OrderedJson u = util::OrderedJson::object();
        u["id"] = s.user->id;
        u["email"] = s.user->email;
        u["display_name"] = s.user->display_name;
        u["credits_balance"] = s.user->credits_balance;
        j["user"] = std::move(u);
    } else {
        j["user"] = nullptr;
    }
    util::OrderedJson devices = util::OrderedJson::array();
    for (const auto& d : s.devices) devices.push_back(write_cloud_device(d));
    j["devices"] = std::move(devices);
    if (s.credits) {
        util::OrderedJson c = util::OrderedJson::object();
        c["balance"] = s.credits->balance;
        c["asr_rate_desc"] = s.credits->asr_rate_desc;
        c["tts_rate_desc"] = s.credits->tts_rate_desc;
        c["total_earned"] = optional_int(s.credits->total_earned);
        c["total_spent"] = optional_int(s.credits->total_spent);
        c["raw"] = util::OrderedJson(s.credits->raw);
        j["credits"] = std::move(c);
    } else {
        j["credits"] = nullptr;
    }
    return j;
}

std::string cloud_account_snapshot_json(const CloudAccountSnapshot& snapshot) {
    return util::dump_json(write_cloud_account_snapshot(snapshot));
}

CloudAccountSnapshot signed_out_snapshot(std::string base_url, CloudLoginProviders providers) {
    CloudAccountSnapshot s;
    s.cloud_base_url = std::move(base_url);
    s.providers = std::move(providers);
    return s;
}

CloudAccountSnapshot local_signed_in_snapshot(std::string base_url, std::optional<CloudUser> user) {
    CloudAccountSnapshot s;
    s.logged_in = true;
    s.cloud_base_url = std::move(base_url);
    s.user = std::move(user);
    return s;
}

// --- Requests

CloudLoginProviders fetch_login_providers(std::string_view base_url_setting) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    auto client = cloud_http_client();
    // This and the other early returns give the default methods without touching the cache, so a
    // failed query neither erases a remembered answer nor is remembered itself.
    if (!client) return {};
    util::HttpRequest request;
    request.url = base + "/api/auth/providers";
    auto response = (*client)->send(request);
    if (!response || !response->is_2xx()) return {};
    auto text = cloud_body_text(*response);
    if (!text) return {};
    auto reply = util::parse_json_strict(*text);
    if (!reply) return {};
    CloudLoginProviders providers = parse_login_providers(*reply);
    auto& cache = login_methods_cache();
    // The lock is taken only after the request has finished, so a slow network does not hold up
    // cached_login_providers.
    std::lock_guard lock(cache.mutex);
    cache.entry = std::make_pair(base, providers);
    return providers;
}

std::optional<CloudLoginProviders> cached_login_providers(std::string_view normalized_base_url) {
    auto& cache = login_methods_cache();
    std::lock_guard lock(cache.mutex);
    // The texts are compared exactly, so an address that was not normalised first will miss. The
    // entry is copied out while the lock is held.
    if (cache.entry && cache.entry->first == normalized_base_url) return cache.entry->second;
    return std::nullopt;
}

Result<CloudAccountSnapshot> fetch_cloud_account(std::string_view base_url_setting, std::string_view token,
                                                 const TaskSpawner& spawn) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    CloudLoginProviders providers = fetch_login_providers(base_url_setting);
    const std::string bearer(util::trim_unicode(token));
    // A blank token is an ordinary signed-out answer, not an error, and still carries the sign-in
    // methods just fetched.
    if (bearer.empty()) return signed_out_snapshot(base, std::move(providers));

    VANTREL_TRY(auto client, cloud_http_client());
    auto make = [&](const char* path) {
        util::HttpRequest r;
        r.url = base + path;
        cloud_bearer_auth(r, bearer);
        return r;
    };
    const util::HttpRequest me_req = make("/api/auth/me");
    const util::HttpRequest devices_req = make("/api/v1/devices");
    const util::HttpRequest credits_req = make("/api/v1/credits/summary");
    // Each task fills only its own slot, so the slots need no lock. The tasks capture locals by
    // reference and the slots are dereferenced right after run_all, so this relies on it returning
    // only when all three have run.
    std::optional<Result<util::HttpResponse>> me, devices, credits;
    run_all(spawn, {[&] { me = client->send(me_req); }, [&] { devices = client->send(devices_req); },
                    [&] { credits = client->send(credits_req); }});

    if (!*me) return make_error("Failed fetching account info: " + me->error().text());
    const util::HttpResponse& me_res = **me;
    // The body's own error is held back until after the 401 test. A 401 with an unreadable body
    // therefore still gives the typed code, not a text error.
    auto me_text = cloud_body_text(me_res);
    if (me_res.status == 401) return make_error(std::string(kCloudUnauthorizedCode), std::string(kCloudUnauthorizedText));
    VANTREL_TRY(const std::string me_body, std::move(me_text));
    if (!me_res.is_2xx()) return make_error(parse_cloud_error_body(me_res.status, me_body));
    auto me_json = util::parse_json_strict(me_body);
    if (!me_json) return make_error("Failed parsing /api/auth/me: " + me_json.error().text());
    std::optional<CloudUser> user = parse_cloud_user(*me_json);

    // Devices and credits are best effort: a failure leaves the defaults.
    auto json_of = [](const Result<util::HttpResponse>& r) -> std::optional<util::Json> {
        // A transport error, a non-2xx status, an unreadable body and bad JSON all become
        // "nothing" here, so callers need a single check.
        if (!r || !r->is_2xx()) return std::nullopt;
        auto text = cloud_body_text(*r);
        if (!text) return std::nullopt;
        auto j = util::parse_json_strict(*text);
        if (!j) return std::nullopt;
        return std::move(*j);
    };
    std::vector<CloudDevice> device_list;
    if (auto j = json_of(*devices)) device_list = parse_cloud_device_list(*j);
    // Used when the credits reply is missing or names no balance. With a user balance of 120 and a
    // failed credits request, the summary gets 120; if the credits reply says 95, it gets 95.
    const std::int64_t fallback = user ? user->credits_balance : 0;
    auto credits_json = json_of(*credits);
    // An empty object stands in for a failed reply, so a signed-in snapshot still has a summary,
    // with the default rate texts.
    CloudCreditsSummary summary = parse_credits_summary(credits_json ? *credits_json : util::Json::object(), fallback);
    // The credits figure replaces the user's own, so the snapshot does not show two different
    // balances.
    if (user) user->credits_balance = summary.balance;

    CloudAccountSnapshot snapshot;
    snapshot.logged_in = true;
    snapshot.cloud_base_url = base;
    snapshot.providers = std::move(providers);
    snapshot.user = std::move(user);
    snapshot.devices = std::move(device_list);
    snapshot.credits = std::move(summary);
    return snapshot;
}

}  // namespace vantrel::cloud_client
