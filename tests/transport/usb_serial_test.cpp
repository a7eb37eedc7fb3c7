// The serial port layer against the clock simulator's pty.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sim/serial_sim.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/serial_port.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport {
namespace {

using namespace std::chrono_literals;
using sim::SerialClockSim;
using sim::SerialSwitches;

// Matching is by substring, so the needle "PING" also counts a whole "@@HIL:PING@@" frame. The
// received lines are taken once into a local so that both iterators belong to the same container.
std::size_t count_lines(const SerialClockSim& s, const std::string& needle) {
    auto lines = s.received_lines();
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(needle) != std::string::npos; });
}

// A simulator with this switch still offers a port to open, but a probe sent to it gets no reply.
SerialSwitches silent() {
    SerialSwitches sw;
    sw.silent = true;
    return sw;
}

// The links are made out of order, so the sorted result cannot come from creation order. "ttyS0"
// and "xttyACM2" show that a name has to begin with "ttyACM", not merely contain it.
TEST(UsbSerialPort, CandidatesAreSortedAndFiltered) {
    testing::UsbFolder folder;
    folder.link("ttyACM1", "/dev/null");
    folder.link("ttyACM0", "/dev/null");
    folder.link("ttyS0", "/dev/null");
    folder.link("xttyACM2", "/dev/null");
    auto dev = (folder.root() / "dev").string();
    EXPECT_EQ(usb::list_serial_port_candidates(), (std::vector<std::string>{dev + "/ttyACM0", dev + "/ttyACM1"}));

    // Starting from the current paths changes the device folder alone. A folder that does not
    // exist must give an empty list and not an error.
    platform::SerialPaths missing = platform::serial_paths();
    missing.device_dir = folder.root() / "nowhere";
    folder.use_paths(missing);
    EXPECT_TRUE(usb::list_serial_port_candidates().empty());
    // A blank port name counts as no name, and there are no candidates to fall back on. A named
    // port is enough by itself, even while the candidate list is empty.
    EXPECT_FALSE(usb::usb_port_available(" \t "));
    EXPECT_TRUE(usb::usb_port_available(" /dev/ttyACM9 "));
}

TEST(UsbSerialPort, FindsTheClockBehindASilentPortAndRemembersIt) {
    testing::UsbFolder folder;
    SerialClockSim quiet(sim::make_clock_model(), silent());
    SerialClockSim clock;
    // "ttyACM0" sorts before "ttyACM1", so the first search has to get past the silent port before
    // it reaches the clock.
    folder.link("ttyACM0", quiet.port_path());
    const std::string clock_path = folder.link("ttyACM1", clock.port_path());

    usb::UsbLink link;
    {
        // The hold lasts to the end of this inner scope, which lets the same link be locked again
        // further down.
        auto held = usb::lock_usb_transaction(link);
        auto opened = usb::open_usb_serial_port(link, "");
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        EXPECT_EQ(*opened, clock_path);
        usb::close_usb_serial_port(link);
    }
    // One probe reached the silent port during the first search. The same count after the second
    // open proves that the search did not start there again.
    EXPECT_EQ(count_lines(quiet, "@@HIL:PING@@"), 1u);
    EXPECT_EQ(link.last_usb_port->path, clock_path);

    // The working port is tried first next time: the silent one is left alone.
    auto held = usb::lock_usb_transaction(link);
    auto again = usb::open_usb_serial_port(link, "");
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, clock_path);
    EXPECT_EQ(count_lines(quiet, "@@HIL:PING@@"), 1u);

    // An open port is re-probed and kept.
    auto reuse = usb::open_usb_serial_port(link, "");
    ASSERT_TRUE(reuse.ok());
    // The three probes are the first open, the open after the close, and the check of the port
    // that was still open.
    EXPECT_EQ(count_lines(clock, "@@HIL:PING@@"), 3u);
    usb::close_usb_serial_port(link);
    EXPECT_FALSE(link.serial_port->port.has_value());
}

TEST(UsbSerialPort, FailsWithoutTouchingTheLockFileWhenThereIsNoCandidate) {
    testing::UsbFolder folder;
    usb::UsbLink link;
    auto held = usb::lock_usb_transaction(link);
    // A blank preferred port asks for a search, and the folder holds no device link, so the open
    // fails before it gets as far as creating the lock file.
    auto r = usb::open_usb_serial_port(link, "   ");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
    EXPECT_FALSE(std::filesystem::exists(folder.lock_file()));
}

TEST(UsbSerialPort, PreferredPortIsTheOnlyOneTried) {
    testing::UsbFolder folder;
    SerialClockSim clock;
    SerialClockSim quiet(sim::make_clock_model(), silent());
    folder.link("ttyACM0", clock.port_path());
    usb::UsbLink link;
    auto held = usb::lock_usb_transaction(link);
    // The spaces and the line feed around the path have to be trimmed. The clock that would answer
    // is linked as a candidate, so falling back to the search would make this open succeed.
    auto r = usb::open_usb_serial_port(link, "  " + quiet.port_path() + "\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
    EXPECT_EQ(count_lines(clock, "PING"), 0u);

    auto ok = usb::open_usb_serial_port(link, clock.port_path());
    ASSERT_TRUE(ok.ok());
    // The path comes back as it was given, not as the "ttyACM0" link that leads to the same port.
    EXPECT_EQ(*ok, clock.port_path());
    // The lock file is shared by other users' processes.
    struct stat st {};
    ASSERT_EQ(::stat(folder.lock_file().c_str(), &st), 0);
    // The mode has to be exactly 0666 whatever the umask is: with a umask of 022, creating the
    // file with 0666 alone would leave 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    usb::close_usb_serial_port(link);
}

TEST(UsbSerialPort, ProbeReplyWithoutClosingMarkerFails) {
    testing::UsbFolder folder;
    SerialSwitches sw;
    // The only candidate answers its probe with an unfinished frame. That counts as no answer, so
    // the error is the one for a missing device.
    sw.malformed_pong = true;
    SerialClockSim clock(sim::make_clock_model(), sw);
    folder.link("ttyACM0", clock.port_path());
    usb::UsbLink link;
    auto held = usb::lock_usb_transaction(link);
    auto r = usb::open_usb_serial_port(link, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
}

// Another process holds the lock file. The link waits for it up to its
// wait (the product's is 1.5 s): a holder that lets go within it is waited
// out; one that holds on is given up on after the whole wait, before it lets
// go, and the device is never opened.
TEST(UsbSerialPort, WaitsOutAnotherProcessHoldingTheLockForLessThanItsWait) {
    // This pins the default itself. The first case below takes its wait from the same options and
    // would otherwise follow a changed value unnoticed.
    EXPECT_EQ(usb::UsbLinkOptions{}.lock_wait, 1500ms);
    struct Case {
        int hold_ms;                     // 0: until the test lets go
        std::chrono::milliseconds wait;  // the link's
        bool opens;
    };
    // The hold that ends is far inside its wait, so a busy machine cannot
    // push it past; the one that does not end waits for the test.
    const Case cases[] = {{0, usb::UsbLinkOptions{}.lock_wait, false}, {1000, 30s, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold_ms);
        testing::UsbFolder folder;
        SerialClockSim clock;
        const std::string port_path = folder.link("ttyACM0", clock.port_path());

        // The child reports on the ready pipe that it has the lock; the test ends the child's hold
        // by closing its end of the release pipe.
        int ready[2];
        int release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const std::string lock_path = folder.lock_file().string();
        // The lock path is already a string here, so the child only makes system calls. It leaves
        // through _exit, which skips the destructors of the folder and simulator that it shares
        // with the parent.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0666);
            // If the child exits here, the last write end of the ready pipe closes. The parent's
            // read then returns 0 and its assertion fails instead of hanging.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "k", 1);
            if (c.hold_ms > 0) {
                // The milliseconds are split into seconds and nanoseconds: 1000 gives 1 s and 0
                // ns, and 1500 would give 1 s and 500000000 ns.
                const timespec hold{c.hold_ms / 1000, (c.hold_ms % 1000) * 1'000'000L};
                ::nanosleep(&hold, nullptr);
            } else {
                // Closing the last write end wakes the poll with a hang-up. This works because the
                // child closed its own copy of release[1] first.
                pollfd until_released{release[0], POLLIN, 0};
                ::poll(&until_released, 1, 60'000);  // the test closes its end (a minute catches a hang)
            }
            ::_exit(0);  // the lock goes with the process
        }
        ::close(ready[1]);
        ::close(release[0]);
        char k = 0;
        // This read blocks until the child has the lock, so the time measured below begins with
        // the lock surely taken.
        ASSERT_EQ(::read(ready[0], &k, 1), 1);
        ::close(ready[0]);

        usb::UsbLink link;
        link.options.lock_wait = c.wait;
        const auto start = std::chrono::steady_clock::now();
        {
            auto held = usb::lock_usb_transaction(link);
            auto r = usb::open_usb_serial_port(link, "");
            EXPECT_EQ(r.ok(), c.opens) << (r.ok() ? *r : r.error().text());
            if (r.ok()) {
                EXPECT_EQ(*r, port_path);
            } else {
                EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
                // Only a lower bound is checked, so a slow machine cannot fail the case.
                EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait);  // it did wait
                EXPECT_EQ(count_lines(clock, "PING"), 0u);                    // the device was never opened
            }
            usb::close_usb_serial_port(link);
        }
        ::close(release[1]);
        // The release pipe is closed before the child is reaped; in the other order waitpid would
        // sit out the child's full minute of polling.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

TEST(UsbSerialPort, RefusesALockFileThatIsALink) {
    testing::UsbFolder folder;
    SerialClockSim clock;
    folder.link("ttyACM0", clock.port_path());
    // The victim starts with a narrow mode. Had the open followed the link and widened the lock
    // file's mode, the change to 0666 would show here.
    const auto victim = folder.root() / "victim";
    { std::ofstream(victim) << "keep"; }
    ::chmod(victim.c_str(), 0600);
    std::filesystem::create_symlink(victim, folder.lock_file());

    usb::UsbLink link;
    auto held = usb::lock_usb_transaction(link);
    auto r = usb::open_usb_serial_port(link, "");
    ASSERT_FALSE(r.ok());
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UsbSerialPort, LinesAreCutAtLineFeedsAndTrimmed) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        std::string rest;
    };
    // A lone line feed gives an empty line, which is different from no line at all. From
    // "one\ntwo\npart" two lines are taken and "part" stays in the buffer. The bytes ff and fe are
    // not valid UTF-8, and each becomes one replacement character, EF BF BD.
    const Case cases[] = {
        {"abc\r\n", {"abc"}, ""},
        {"  @@HIL_PONG:x@@  \n", {"@@HIL_PONG:x@@"}, ""},
        {"\n", {""}, ""},
        {"one\ntwo\npart", {"one", "two"}, "part"},
        {"\xff\xfe ok\n", {"\xEF\xBF\xBD\xEF\xBF\xBD ok"}, ""},
        {"no line end", {}, "no line end"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf(c.bytes.begin(), c.bytes.end());
        std::vector<std::string> got;
        while (auto line = usb::take_serial_line(buf)) got.push_back(*line);
        EXPECT_EQ(got, c.lines) << c.bytes;
        EXPECT_EQ(std::string(buf.begin(), buf.end()), c.rest) << c.bytes;
    }
}

TEST(UsbSerialPort, OverlongLinesAreDroppedAndReadingGoesOn) {
    // A pipe stands in for the device: the reader only polls and reads.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    usb::UsbSerialPort port("pipe", p[0], -1);
    // Writing needs its own thread because 200000 bytes do not fit into a default Linux pipe. The
    // write end does not block, so a full pipe gives an error and the loop tries again after 1 ms;
    // short writes move done forward.
    std::thread writer([w = p[1]] {
        std::string junk(200000, 'x');
        junk += "\nhello\n";
        std::size_t done = 0;
        while (done < junk.size()) {
            ssize_t n = ::write(w, junk.data() + done, junk.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::string> lines;
    // A tail of the junk may come out as a line of its own before "hello", so up to three reads
    // are allowed. A result without a value means that no line came in time.
    for (int i = 0; i < 3; ++i) {
        auto line = usb::read_serial_line(port, 10s);
        ASSERT_TRUE(line.ok()) << line.error().text();
        if (!line->has_value()) break;
        lines.push_back(**line);
        if (**line == "hello") break;
    }
    writer.join();
    ::close(p[1]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "hello");
    EXPECT_LT(lines.front().size(), usb::kSerialReadBufferLimit);
}

TEST(UsbSerialPort, ClosingTheFarEndMidExchangeIsADisconnect) {
    testing::UsbFolder folder;
    SerialSwitches sw;
    // The switch names the request and not the probe, so the port opens normally and the break
    // comes during the exchange.
    sw.disconnect_on = "MCP";
    SerialClockSim clock(sim::make_clock_model(), sw);
    folder.link("ttyACM0", clock.port_path());
    usb::UsbLink link;
    const auto start = std::chrono::steady_clock::now();
    auto r = usb::run_usb_mcp_blocking(link, "", util::Json{{"action", "status"}}, 5000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Serial port disconnected");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // no hang
    // The test never closes the port itself, so the failed exchange must have let go of it.
    EXPECT_FALSE(link.serial_port->port.has_value());
}

}  // namespace
}  // namespace vantrel::transport
