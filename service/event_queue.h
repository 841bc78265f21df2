// The messages of one scan on their way to its client. Bounded: when the client reads
// slower than documents come, the scan waits before feeding the next document instead
// of piling messages up in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kx72::service {

class EventQueue {
  public:
    explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

    // Called (outside the lock) after each message added, to wake the writer.
    void OnMessage(std::function<void()> notify) {
        std::lock_guard lock(mutex_);
        notify_ = std::move(notify);
    }

    // Waits until there is room; false when the queue was closed (the client left).
    // The last message (the summary) passes a full queue.
    bool Push(std::string message, bool last = false) {
        std::function<void()> notify;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return closed_ || last || messages_.size() < capacity_; });
            if (closed_) return false;
            messages_.push_back(std::move(message));
            ended_ = ended_ || last;
            notify = notify_;
        }
        if (notify) notify();
        return true;
    }

    // Waits until there is room for another message (true), or the queue is closed
    // or `stop` says so (false). Call Wake() after changing what `stop` reads.
    bool WaitForRoom(const std::function<bool()>& stop) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || stop() || messages_.size() < capacity_; });
        return !closed_ && !stop();
    }

    void Wake() {
        std::lock_guard lock(mutex_);
        room_.notify_all();
    }

    // True when there is room for another message now.
    bool HasRoom() {
        std::lock_guard lock(mutex_);
        return !closed_ && messages_.size() < capacity_;
    }

    std::optional<std::string> TryPop() {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return std::nullopt;
        std::string message = std::move(messages_.front());
        messages_.pop_front();
        room_.notify_all();
        return message;
    }

    // The client is gone: waiting pushes return false, later ones too.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        messages_.clear();
        room_.notify_all();
    }

    // The last message was pushed and taken.
    bool Drained() {
        std::lock_guard lock(mutex_);
        return ended_ && messages_.empty();
    }

    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<std::string> messages_;
    std::size_t capacity_;
    bool closed_ = false;
    bool ended_ = false;
    std::function<void()> notify_;
};

}  // namespace kx72::service
