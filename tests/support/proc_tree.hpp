#pragma once
// The processes below a process, read from /proc: how many have a command
// name that starts with a prefix (the kernel cuts names at 15 bytes, as
// "WebKitWebProces", so the prefix is cut the same way).
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

inline int descendants_named(pid_t root, std::string_view comm_prefix) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(in)), {});
            auto open = text.find('(');
            auto close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            names[pid] = text.substr(open + 1, close - open - 1);
            children[std::atoi(text.c_str() + close + 4)].push_back(pid);
        }
        ::closedir(d);
    }
    const std::string_view prefix = comm_prefix.substr(0, 15);
    int found = 0;
    std::vector<pid_t> todo = children[root];
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        if (names[pid].rfind(prefix, 0) == 0) ++found;
        for (pid_t c : children[pid]) todo.push_back(c);
    }
    return found;
}

}  // namespace vantrel::testing
