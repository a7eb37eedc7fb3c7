#include "window/glib_main_queue.hpp"

#include <glib.h>

namespace vantrel::window {

using platform::MainThreadAccess;
namespace {

gboolean drain_source(gpointer data) {
    (*static_cast<std::shared_ptr<GlibMainQueue>*>(data))->drain();
    return G_SOURCE_REMOVE;
}

void release_source(gpointer data) { delete static_cast<std::shared_ptr<GlibMainQueue>*>(data); }

}  // namespace

std::shared_ptr<GlibMainQueue> GlibMainQueue::create() { return std::shared_ptr<GlibMainQueue>(new GlibMainQueue()); }

void GlibMainQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        tasks_.push_back(std::move(fn));
        if (scheduled_) return;
        scheduled_ = true;
    }
    // The source holds the queue, so it stays valid however long the loop
    // takes to get to it.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, new std::shared_ptr<GlibMainQueue>(shared_from_this()),
                    release_source);
}

void GlibMainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        scheduled_ = false;
    }
    // Work posted while this batch runs goes to a new source, after it.
    for (auto& fn : batch) {
        try {
            fn();
        } catch (...) {
            // One task's failure must not drop the ones behind it.
        }
    }
}

bool GlibMainQueue::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

void GlibMainQueue::set_main_thread() {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
}

void GlibMainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
}

MainThreadAccess GlibMainQueue::access() {
    auto self = shared_from_this();
    return {[self](std::function<void()> fn) { self->post(std::move(fn)); }, [self] { return self->on_main_thread(); }};
}

}  // namespace vantrel::window
