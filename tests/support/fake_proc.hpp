#pragma once
// A /proc of our own for the process list: one folder per process (ours, so
// the user's), with comm cut at 15 bytes as the kernel cuts it and cmdline
// holding argv[0]. Point DesktopTools::proc_root at dir().
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

class FakeProcTree {
public:
    const std::filesystem::path& dir() const { return dir_.path(); }

    void add(int pid, const std::string& name, const std::string& argv0 = "") {
        auto folder = dir_ / std::to_string(pid);
        std::filesystem::create_directories(folder);
        write_file(folder / "comm", name.substr(0, 15) + "\n");
        std::string cmdline = argv0.empty() ? name : argv0;
        cmdline.push_back('\0');
        write_file(folder / "cmdline", cmdline);
    }

private:
    TempDir dir_{"vantrel-proc"};
};

}  // namespace vantrel::testing
