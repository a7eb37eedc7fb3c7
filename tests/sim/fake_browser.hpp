#pragma once
// A fake URL opener that plays the user's browser for the browser sign-in:
// a shell script, put in place of xdg-open, that records the URL it was
// given and then, in the background, follows a plan of requests to the
// callback port named in that URL ("{state}" in a plan line stands for the
// desktop_state of the URL, "{STATE}" for it in capitals). Plan lines:
//   GET <target>   one request; the answer is kept as response_<n>
//   idle           a connection that sends nothing; the time until the
//                  other side closed it is kept as idle_ms_<n>
//   sleep <secs>   a pause
// The opener itself exits with the chosen code, once released when it is
// held (an opener that stays while the browser runs).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::sim {

class FakeBrowser {
public:
    FakeBrowser();
    ~FakeBrowser();
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    // The opener's path, for platform::set_url_opener_tools.
    std::string opener_path() const;

    void set_plan(const std::vector<std::string>& lines);
    void set_exit_code(int code);
    void hold_until_released();
    void release();

    std::string opened_url() const;  // empty until the opener ran
    std::string response(int n) const;  // 1-based plan line
    long idle_ms(int n) const;  // -1 when unknown
    // Waits until the whole plan ran (true) or the deadline passed.
    bool wait_done(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

private:
    std::filesystem::path dir_;
};

}  // namespace vantrel::sim
