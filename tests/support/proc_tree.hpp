#pragma once
// A process and the processes below it, read from /proc.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs.hpp"

namespace vantrel::testing {

// One process as /proc/<pid>/stat shows it.
struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string comm;
    // User and system time, its own and that of the children it has reaped
    // (the short-lived tools a program runs count as its cost).
    double cpu_seconds = 0;
};

// `root` and every process below it, root first; a root that is gone is
// still listed, with nothing known of it. A process that ends while the
// table is read is left out: its stat file, though open, then fails to read
// (ESRCH).
inline std::vector<ProcStat> process_tree(pid_t root) {
    std::map<pid_t, ProcStat> table;
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            auto read = util::read_file_bounded("/proc/" + std::to_string(pid) + "/stat", 4096);
            if (!read) continue;
            const std::string& text = *read;
            auto open = text.find('(');
            auto close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > text.size())
                continue;
            ProcStat p;
            p.pid = pid;
            p.comm = text.substr(open + 1, close - open - 1);
            std::istringstream fields(text.substr(close + 2));
            std::string state, f;
            fields >> state >> p.ppid;
            unsigned long long ticks = 0;
            for (int i = 5; i <= 17 && fields >> f; ++i)
                if (i >= 14) ticks += std::stoull(f);
            p.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
            children[p.ppid].push_back(pid);
            table[pid] = std::move(p);
        }
        ::closedir(d);
    }
    std::vector<ProcStat> tree;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        auto it = table.find(pid);
        tree.push_back(it != table.end() ? it->second : ProcStat{.pid = pid});
        for (pid_t c : children[pid]) todo.push_back(c);
    }
    return tree;
}

// How many processes below `root` have a command name that starts with the
// prefix (the kernel cuts names at 15 bytes, as "WebKitWebProces", so the
// prefix is cut the same way).
inline int descendants_named(pid_t root, std::string_view comm_prefix) {
    const std::string_view prefix = comm_prefix.substr(0, 15);
    int found = 0;
    for (const auto& p : process_tree(root))
        if (p.pid != root && p.comm.rfind(prefix, 0) == 0) ++found;
    return found;
}

}  // namespace vantrel::testing
