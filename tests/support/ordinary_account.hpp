#pragma once
// A test body as an ordinary account meets it. The tests run as root here,
// and root reads every process's descriptors and environment and passes
// every file mode: what depends on such rights is tested by running the same
// test again, alone, in this test program started as another account
// (setpriv, uid and gid 65534, no groups), in a folder of its own:
//
//   TEST(Suite, Name) {
//       if (testing::ran_as_ordinary_account()) return;
//       ... the body, now as an ordinary account ...
//   }
//
// As root, ran_as_ordinary_account() runs the test in that child, passes on
// its output, fails the test where the child's run failed (or skips it where
// the child skipped, or the account cannot be taken) and gives true. In the
// child, or run by an ordinary account in the first place, it gives false:
// the body runs there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.hpp"

namespace vantrel::testing {

inline constexpr unsigned kOrdinaryUid = 65534;

namespace ordinary_detail {

// Whether the account can reach a folder: every folder above it searchable
// by others.
inline bool reachable_by_others(const std::filesystem::path& dir) {
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

// A folder of the account's own, below TMPDIR where the account can reach
// it, else below /tmp; removed with the object.
class AccountFolder {
public:
    AccountFolder() {
        const char* tmp = ::getenv("TMPDIR");
        std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
        if (!reachable_by_others(base)) base = "/tmp";
        std::string pattern = (base / "vantrel-ordinary-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        if (::chown(path_.c_str(), kOrdinaryUid, kOrdinaryUid) != 0) path_.clear();
    }
    ~AccountFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    AccountFolder(const AccountFolder&) = delete;
    AccountFolder& operator=(const AccountFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ordinary_detail

inline bool ran_as_ordinary_account() {
    if (::geteuid() != 0 || ::getenv("VANTREL_ORDINARY_ACCOUNT_CHILD")) return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto setpriv = platform::find_program("setpriv");
    // GTEST_SKIP returns from its function: a lambda's, so this one goes on.
    auto skip = [](const std::string& why) { GTEST_SKIP() << why; };
    if (!setpriv) {
        skip("setpriv is not installed: the test cannot run as an ordinary account");
        return true;
    }
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    ordinary_detail::AccountFolder folder;
    if (ec || folder.path().empty()) {
        ADD_FAILURE() << "no folder of the ordinary account";
        return true;
    }
    // A build below a folder closed to others (a checkout in /root) is run
    // from the account's folder: linked there, else copied.
    if (!ordinary_detail::reachable_by_others(program.parent_path())) {
        const auto reachable = folder.path() / program.filename();
        std::filesystem::create_hard_link(program, reachable, ec);
        if (ec) std::filesystem::copy_file(program, reachable, ec);
        if (ec) {
            ADD_FAILURE() << "the test program is out of the ordinary account's reach: " << ec.message();
            return true;
        }
        program = reachable;
    }
    platform::ProcessSpec spec;
    spec.argv = {*setpriv,
                 "--reuid=" + std::to_string(kOrdinaryUid),
                 "--regid=" + std::to_string(kOrdinaryUid),
                 "--clear-groups",
                 program.string(),
                 std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    spec.env_set = {{"VANTREL_ORDINARY_ACCOUNT_CHILD", "1"},
                    {"HOME", folder.path().string()},
                    {"TMPDIR", folder.path().string()}};
    spec.cwd = folder.path();
    spec.timeout = std::chrono::seconds(400);
    auto run = platform::run_process(spec);
    if (!run) {
        ADD_FAILURE() << "the test could not be started as an ordinary account: " << run.error().text();
        return true;
    }
    const std::string said = run->out + run->err;
    if (!run->success()) {
        ADD_FAILURE() << "as uid " << kOrdinaryUid << " the test failed (exit " << run->exit_code
                      << (run->timed_out ? ", out of time" : "") << "):\n"
                      << said;
    } else if (said.find("[  SKIPPED ] 1 test") != std::string::npos) {
        skip("as uid " + std::to_string(kOrdinaryUid) + " the test was skipped:\n" + said);
    } else if (said.find("[  PASSED  ] 1 test.") == std::string::npos) {
        ADD_FAILURE() << "as uid " << kOrdinaryUid << " the test did not run:\n" << said;
    }
    return true;
}

}  // namespace vantrel::testing
