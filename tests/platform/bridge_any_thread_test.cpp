// Calls that need nothing of the main thread are answered on the thread that
// serves their connection: they get their answer while the main loop is not
// even running. Every other call still goes through the main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/bridge_test_client.hpp"
#include "support/eventually.hpp"
#include "platform/headless_bridge.hpp"

namespace vantrel::platform {
namespace {

using testing::bridge_invoke;

// A bridge on an io_context that a thread of its own runs.
struct RunningBridge {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::unique_ptr<HeadlessBridge> bridge;
    std::string error;
    std::thread io_thread;

    RunningBridge() {
        auto created = HeadlessBridge::create(io);
        if (created) bridge = std::move(*created);
        else error = created.error().text();
        io_thread = std::thread([this] { io.run(); });
    }
    // The bridge stops taking work and the io thread ends.
    void stop_io() {
        if (bridge) bridge->stop();
        work.reset();
        io.stop();
        if (io_thread.joinable()) io_thread.join();
    }
    ~RunningBridge() { stop_io(); }
};

TEST(BridgeAnyThread, AnswersOffTheMainLoopAndLeavesTheRestToIt) {
    RunningBridge running;
    ASSERT_TRUE(running.bridge) << running.error;
    HeadlessBridge& bridge = *running.bridge;
    std::atomic<std::thread::id> main_thread;
    bridge.set_any_thread_handler([&](CommandCall& call) {
        if (call.name == "here") {
            call.reply.resolve_json_text(std::this_thread::get_id() != main_thread.load() ? "true" : "false");
            return true;
        }
        if (call.name == "refused_here") {
            call.reply.reject("not today");
            return true;
        }
        return false;  // for the main loop
    });
    bridge.set_command_handler([&](CommandCall& call) {
        if (call.name != "there") return false;
        call.reply.resolve_json_text(std::this_thread::get_id() == main_thread.load() ? "true" : "false");
        return true;
    });

    // The main loop has not started: only the connection's thread can answer.
    EXPECT_EQ(bridge_invoke(bridge.port(), bridge.token(), "here"), (nlohmann::json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(bridge_invoke(bridge.port(), bridge.token(), "refused_here"),
              (nlohmann::json{{"ok", false}, {"error", "not today"}}));

    std::thread main_loop([&] {
        main_thread = std::this_thread::get_id();
        (void)bridge.run();
    });
    const nlohmann::json main_cases[][2] = {
        {"there", {{"ok", true}, {"value", true}}},
        {"nowhere", {{"ok", false}, {"error", "Command nowhere not found"}}},
        {"here", {{"ok", true}, {"value", true}}},
    };
    for (const auto& c : main_cases)
        EXPECT_EQ(bridge_invoke(bridge.port(), bridge.token(), c[0].get<std::string>()), c[1]) << c[0];

    bridge.exit(0);
    main_loop.join();
}

// A call still waiting for its answer when the bridge and its io_context are
// destroyed: the answer that comes afterwards is still written, and the
// connection's thread then ends without reaching anything that has gone.
std::size_t threads_in_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(BridgeAnyThread, AnAnswerAfterTheBridgeAndItsIoContextHaveGoneIsWrittenSafely) {
    const std::size_t threads_before = threads_in_process();
    std::mutex mutex;
    std::optional<CommandReply> held;
    std::atomic<bool> asked{false};
    testing::RawConnection client;
    {
        RunningBridge running;
        ASSERT_TRUE(running.bridge) << running.error;
        HeadlessBridge& bridge = *running.bridge;
        bridge.set_any_thread_handler([&](CommandCall& call) {
            if (call.name != "later") return false;
            {
                std::lock_guard lock(mutex);
                held.emplace(std::move(call.reply));
            }
            asked = true;
            return true;
        });
        client = testing::RawConnection(bridge.port());
        const std::string body = R"({"cmd":"later"})";
        ASSERT_TRUE(client.send_all(
            testing::invoke_head(bridge.port(), body.size(), {{"Authorization", "Bearer " + bridge.token()}}) + body));
        ASSERT_TRUE(testing::eventually([&] { return asked.load(); }));
        running.stop_io();
        running.bridge.reset();  // gives up waiting for the connection's thread
    }
    {
        std::lock_guard lock(mutex);
        held->resolve_json_text("1");
    }
    auto reply = client.read_reply(std::chrono::seconds(10));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->json(), (nlohmann::json{{"ok", true}, {"value", 1}}));
    EXPECT_TRUE(client.read_until_closed(std::chrono::seconds(10)).closed);
    // The connection's thread lets go of the bridge after closing, then ends.
    EXPECT_TRUE(testing::eventually([&] { return threads_in_process() <= threads_before; }));
}

}  // namespace
}  // namespace vantrel::platform
