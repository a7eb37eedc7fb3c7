// Calls that need nothing of the main thread are answered on the thread that
// serves their connection: they get their answer while the main loop is not
// even running. Every other call still goes through the main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/bridge_test_client.hpp"
#include "platform/headless_bridge.hpp"

namespace vantrel::platform {
namespace {

using testing::bridge_invoke;

TEST(BridgeAnyThread, AnswersOffTheMainLoopAndLeavesTheRestToIt) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    auto created = HeadlessBridge::create(io);
    ASSERT_TRUE(created) << created.error().text();
    HeadlessBridge& bridge = **created;
    std::thread io_thread([&] { io.run(); });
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
    bridge.stop();
    work.reset();
    io.stop();
    io_thread.join();
}

}  // namespace
}  // namespace vantrel::platform
