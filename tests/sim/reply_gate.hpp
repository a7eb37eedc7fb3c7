#pragma once
// Holds a simulator's reply on its way until the test opens it, so the test
// can act while the peer is still answering, however long that takes on a
// busy machine. Copies share one gate.
#include <atomic>
#include <memory>

namespace vantrel::sim {

class ReplyGate {
public:
    void open() { opened_->store(true); }
    bool is_open() const { return opened_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> opened_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vantrel::sim
