#pragma once
// A shell child for tests of a time limit and the grace after SIGTERM. A
// busy machine can keep such a child from setting its trap before the limit
// or from running it within the grace, so it says both over a ChildPipe:
// its pid, "ready" once its trap is set, "TERM" once the trap has run. A test
// repeats a run whose record lacks either with longer times: a fault in the
// grace shows at every length, a busy machine only at short ones.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/child_pipe.hpp"
#include "support/eventually.hpp"

namespace vantrel::testing {

class GraceChild {
public:
    // The child's script: it waits in `read` on a pipe never written (a
    // trapped signal interrupts it) and starts nothing that could hold its
    // record open. `on_term` runs in the trap after it said "TERM".
    std::string script(std::string_view on_term) const {
        const std::string to_test = " >" + said_.child_path();
        return "echo $$" + to_test + "\ntrap 'echo TERM" + to_test + "; " + std::string(on_term) + "' TERM\nexec 3<" +
               hold_.child_path() + "\necho ready" + to_test + "\nwhile :; do read x <&3; done\necho 'left the loop'" +
               to_test + "\n";
    }

    // Once the child has started: from then on only it holds its ends.
    void started() {
        said_.close_child_end();
        hold_.close_child_end();
    }

    struct Record {
        std::string seen;     // what it said after its pid
        bool ended = false;   // false: still running long after its grace (it was killed)
        bool reaped = false;  // gone from the process table, not left a zombie
        // It set its trap and then the trap ran: the run said what it was for.
        bool had_its_turn() const { return seen.starts_with("ready\n") && seen != "ready\n"; }
    };
    // What the child said, up to its end.
    Record record() {
        const auto said = said_.read_to_end();
        const auto pid = static_cast<pid_t>(std::strtol(said.text.c_str(), nullptr, 10));
        Record r;
        r.seen = said.text.substr(said.text.find('\n') + 1);  // after the pid, or all of an empty record
        r.ended = said.ended;
        if (!r.ended) {
            if (pid > 0) ::kill(pid, SIGKILL);
            return r;
        }
        // A zombie still answers kill(pid, 0).
        r.reaped = pid <= 0 || eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
        return r;
    }

private:
    ChildPipe said_{ChildPipe::Child::writes};  // the child's record, ending when the child does
    ChildPipe hold_{ChildPipe::Child::reads};   // never written: the child waits on it
};

}  // namespace vantrel::testing
