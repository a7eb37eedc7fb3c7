/*
 * Writes a shell script and its plan into a fresh temporary folder, then talks to the running
 * script only through files there. The setters leave files that the script reads, and the getters
 * read what it has written so far. Set the plan, exit code and hold before the opener is started.
 */
#include "sim/fake_browser.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vantrel::sim {
namespace {

// Requests go through bash's /dev/tcp, so the fake needs nothing installed.
constexpr const char* kScript = R"SH(#!/bin/bash
dir="$(cd "$(dirname "$0")" && pwd)"
url="$1"
printf '%s' "$url" > "$dir/opened_url.tmp" && mv "$dir/opened_url.tmp" "$dir/opened_url"
port="${url#*desktop_port=}"; port="${port%%&*}"
state="${url#*desktop_state=}"; state="${state%%&*}"
(
  trap '' PIPE
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    case "$line" in
      "GET "*)
        target="${line#GET }"
        target="${target//\{state\}/$state}"
        target="${target//\{STATE\}/${state^^}}"
        # The whole request in one write, as a browser sends it: the app
        # reads once and may close before a second write arrives.
        request="$(printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nAccept: text/html\r\n\r\n_' "$target" "$port")"
        request="${request%_}"
        exec 3<>"/dev/tcp/127.0.0.1/$port" || continue
        printf '%s' "$request" >&3
        cat <&3 > "$dir/response_$n"
        exec 3<&-
        ;;
      idle)
        # Taken before the connection, so the time kept is never shorter
        # than the app held it, however late this shell runs.
        start=$(date +%s%N)
        exec 3<>"/dev/tcp/127.0.0.1/$port" || continue
        cat <&3 > "$dir/response_$n"
        end=$(date +%s%N)
        exec 3<&-
        echo $(( (end - start) / 1000000 )) > "$dir/idle_ms_$n"
        ;;
      "sleep "*)
        sleep "${line#sleep }"
        ;;
    esac
  done < "$dir/plan"
  touch "$dir/done"
) </dev/null >/dev/null 2>&1 &
# Held: until the test lets go (or its folder is gone).
if [ -e "$dir/hold" ]; then
  while [ -d "$dir" ] && [ ! -e "$dir/released" ]; do sleep 0.05; done
fi
exit "$(cat "$dir/exit_code" 2>/dev/null || echo 0)"
)SH";

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A file that is missing reads as an empty string, which is what opened_url and idle_ms rely on
// before the script has written anything.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

FakeBrowser::FakeBrowser() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-browser-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the string's own writable buffer.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    write(dir_ / "xdg-open", kScript);
    ::chmod((dir_ / "xdg-open").c_str(), 0700);
    // An opener run before set_plan then makes no requests and still reports done.
    write(dir_ / "plan", "");
}

FakeBrowser::~FakeBrowser() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; losing the folder also ends the wait
    // of a held opener.
    std::filesystem::remove_all(dir_, ec);
}

std::string FakeBrowser::opener_path() const { return (dir_ / "xdg-open").string(); }

void FakeBrowser::set_plan(const std::vector<std::string>& lines) {
    std::string text;
    // Every line counts towards the number used by response and idle_ms: with "sleep 1" then "GET
    // /a", the answer is response(2).
    for (const auto& l : lines) text += l + "\n";
    write(dir_ / "plan", text);
}

void FakeBrowser::set_exit_code(int code) { write(dir_ / "exit_code", std::to_string(code)); }
// The script looks for this file once, after starting the plan, so holding an opener that is
// already past that point has no effect.
void FakeBrowser::hold_until_released() { write(dir_ / "hold", ""); }
void FakeBrowser::release() { write(dir_ / "released", ""); }

// The script renames a finished file into place, so this never sees half a URL.
std::string FakeBrowser::opened_url() const { return read(dir_ / "opened_url"); }
// The file fills while the answer arrives; wait for wait_done to get all of it.
std::string FakeBrowser::response(int n) const { return read(dir_ / ("response_" + std::to_string(n))); }

long FakeBrowser::idle_ms(int n) const {
    std::string t = read(dir_ / ("idle_ms_" + std::to_string(n)));
    return t.empty() ? -1 : std::stol(t);
}

// Looks for the file the script touches after the last plan line. Nothing here removes it, so
// after a second run of the opener it may still stand from the first.
bool FakeBrowser::wait_done(std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(dir_ / "done")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vantrel::sim
