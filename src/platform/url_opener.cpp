/*
 * Runs the configured opener as a child process and turns its outcome into a Status. The tool
 * settings are copied out under their mutex, so the lock is not held while the child is started
 * and waited for.
 */
#include "platform/url_opener.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/fs.hpp"

namespace vantrel::platform {
namespace {

std::mutex g_tools_mutex;
UrlOpenerTools g_tools;

}  // namespace

UrlOpenerTools url_opener_tools() {
    std::lock_guard lock(g_tools_mutex);
    return g_tools;
}

void set_url_opener_tools(UrlOpenerTools tools) {
    std::lock_guard lock(g_tools_mutex);
    g_tools = std::move(tools);
}

Status open_in_default_browser(std::string_view url, std::chrono::milliseconds wait_limit) {
    const std::string start_failed = "无法打开默认浏览器: ";
    auto program = find_program(url_opener_tools().xdg_open);
    // find_program yields no error text here, so ENOENT supplies the system's wording.
    if (!program) return make_error(start_failed + util::errno_text(ENOENT));
    ProcessSpec spec;
    spec.argv = {*program, std::string(url)};
    auto child = ChildProcess::spawn(spec);
    if (!child) return make_error(start_failed + child.error().text());
    auto status = child->wait_for(wait_limit);
    // Still running: the handle's destructor reaps it in the background.
    if (!status) return {};
    // The exit code has meaning only after a normal exit: code 3 gives "exit=Some(3)", a signal
    // falls through to "exit=None".
    if (WIFEXITED(*status)) {
        if (WEXITSTATUS(*status) == 0) return {};
        return make_error("浏览器打开失败 (exit=Some(" + std::to_string(WEXITSTATUS(*status)) + "))");
    }
    return make_error("浏览器打开失败 (exit=None)");
}

}  // namespace vantrel::platform
