#pragma once
// A headless bridge with its io threads and its main loop running on threads
// of its own, and a command handler of small test commands.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/headless_bridge.hpp"

namespace vantrel::testing {

class BridgeFixture : public ::testing::Test {
protected:
    // Derived fixtures change these in their constructor.
    platform::HeadlessOptions options_{.max_body_bytes = 4096};
    std::size_t io_threads_ = 1;

    void SetUp() override {
        auto created = platform::HeadlessBridge::create(io_, options_);
        ASSERT_TRUE(created) << created.error().text();
        bridge_ = std::move(*created);
        bridge_->set_command_handler([this](platform::CommandCall& call) { return handle(call); });
        for (std::size_t i = 0; i < io_threads_; ++i)
            io_threads_list_.emplace_back([this] {
                note_server_thread();
                io_.run();
            });
        main_thread_ = std::thread([this] {
            main_id_ = std::this_thread::get_id();
            note_server_thread();
            (void)bridge_->run();
        });
    }
    void TearDown() override {
        if (bridge_) {
            bridge_->exit(0);
            bridge_->stop();
        }
        if (main_thread_.joinable()) main_thread_.join();
        work_.reset();
        io_.stop();
        for (auto& t : io_threads_list_)
            if (t.joinable()) t.join();
        bridge_.reset();
    }

    bool handle(platform::CommandCall& call) {
        if (call.name == "echo") {
            call.reply.resolve(call.args);
            return true;
        }
        if (call.name == "fail") {
            call.reply.reject("it failed");
            return true;
        }
        if (call.name == "later") {
            // Answered from another thread, as asynchronous commands are.
            std::thread([reply = call.reply] { reply.resolve_json_text("42"); }).detach();
            return true;
        }
        if (call.name == "size") {
            // The length of args.text, worked out on another thread.
            std::size_t n = call.args.is_object() && call.args.contains("text") && call.args["text"].is_string()
                                ? call.args["text"].get_ref<const std::string&>().size()
                                : 0;
            std::thread([reply = call.reply, n] { reply.resolve_json_text(std::to_string(n)); }).detach();
            return true;
        }
        if (call.name == "dropped") return true;  // never answers
        if (call.name == "main_thread") {
            call.reply.resolve(nlohmann::json(std::this_thread::get_id() == main_id_));
            return true;
        }
        return false;
    }

    void note_server_thread() {
        std::lock_guard lock(tids_mutex_);
        server_tids_.push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
    }
    std::vector<pid_t> server_tids() {
        std::lock_guard lock(tids_mutex_);
        return server_tids_;
    }

    std::uint16_t port() const { return bridge_->port(); }
    std::string token() const { return bridge_->token(); }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::unique_ptr<platform::HeadlessBridge> bridge_;
    std::vector<std::thread> io_threads_list_;
    std::thread main_thread_;
    std::thread::id main_id_;
    // Kernel thread ids of the bridge's io threads and main loop, for their CPU time.
    std::mutex tids_mutex_;
    std::vector<pid_t> server_tids_;
};

}  // namespace vantrel::testing
