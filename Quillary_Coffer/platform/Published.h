#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainQueue.h"

namespace qn {

// Ends a subscription when destroyed (or when reset() is called).
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (cancel_)
            std::exchange(cancel_, nullptr)();
    }

  private:
    std::function<void()> cancel_;
};

// An observable value. Subscribers always run on the main queue.
//
// Published state changes on the main queue: set() on the main thread stores
// the value and calls the subscribers synchronously, in subscription order;
// set() on another thread posts the whole change to the main queue, so get()
// on that thread may still return the old value for a moment.
// get() may be called from any thread and returns the value before or after a
// concurrent change. With `removeDuplicates`, a set() of an equal value notifies
// no one. A subscriber may end subscriptions (its own included) while called.
template <class T>
class Published {
  public:
    using Callback = std::function<void(const T&)>;

    explicit Published(T initial, bool removeDuplicates = false)
        : state_(std::make_shared<State>(std::move(initial))),
          removeDuplicates_(removeDuplicates) {}

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void set(T value) {
        if (!MainQueue::isMainThread()) {
            MainQueue::post(
                [state = state_, dedupe = removeDuplicates_, v = std::move(value)]() mutable {
                    apply(state, dedupe, std::move(v));
                });
            return;
        }
        apply(state_, removeDuplicates_, std::move(value));
    }

    // `receiveCurrent` delivers the current value at once (on the main thread)
    // or by a post (elsewhere), as a new Combine subscriber would get it.
    [[nodiscard]] Subscription subscribe(Callback callback, bool receiveCurrent = true) {
        int id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->subscribers.emplace(id, std::make_shared<Callback>(std::move(callback)));
        }
        if (receiveCurrent) {
            auto deliver = [weak = std::weak_ptr<State>(state_), id] {
                auto state = weak.lock();
                if (!state)
                    return;
                std::shared_ptr<Callback> cb;
                T value;
                {
                    std::lock_guard lock(state->mutex);
                    auto it = state->subscribers.find(id);
                    if (it == state->subscribers.end())
                        return;
                    cb = it->second;
                    value = state->value;
                }
                (*cb)(value);
            };
            if (MainQueue::isMainThread()) {
                deliver();
            } else {
                MainQueue::post(deliver);
            }
        }
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->subscribers.erase(id);
            }
        });
    }

  private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
        int nextId = 0;
        std::map<int, std::shared_ptr<Callback>> subscribers;
    };

    static void apply(const std::shared_ptr<State>& state, bool dedupe, T value) {
        std::map<int, std::shared_ptr<Callback>> subscribers;
        {
            std::lock_guard lock(state->mutex);
            if (dedupe && state->value == value)
                return;
            state->value = value;
            subscribers = state->subscribers;
        }
        for (const auto& [id, cb] : subscribers) {
            {
                // Skip subscribers that an earlier callback removed.
                std::lock_guard lock(state->mutex);
                if (!state->subscribers.contains(id))
                    continue;
            }
            (*cb)(value);
        }
    }

    std::shared_ptr<State> state_;
    bool removeDuplicates_;
};

}  // namespace qn
