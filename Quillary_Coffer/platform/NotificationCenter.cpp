/*
 * Delivers named notifications to registered observers. post copies the matching entries under the
 * lock, then calls or queues them in order of registration with the lock released. The observers
 * live in a shared State, to which subscriptions and queued calls hold weak references, so both
 * may outlive the centre.
 */
#include "platform/NotificationCenter.h"

#include <vector>

namespace qn {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();  // never destroyed: observers may outlive main
    return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

Subscription NotificationCenter::addObserver(const std::string& name, Observer observer,
                                             Delivery delivery) {
    int id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        // The shared pointer keeps an observer alive through its own call, even if it ends its
        // subscription while running.
        state_->observers.emplace(
            id, Entry{name, std::make_shared<Observer>(std::move(observer)), delivery});
    }
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->observers.erase(id);
        }
    });
}

void NotificationCenter::post(const std::string& name, std::map<std::string, std::any> userInfo) {
    // Direct and queued calls share this one notification; the queued ones may run after post has
    // returned.
    const auto note = std::make_shared<Notification>(Notification{name, std::move(userInfo)});
    std::vector<std::pair<int, Entry>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, entry] : state_->observers) {
            if (entry.name == name)
                matching.emplace_back(id, entry);
        }
    }
    const bool onMain = MainQueue::isMainThread();
    for (const auto& [id, entry] : matching) {
        // Checked just before each call, since an earlier observer or another thread may have
        // ended this subscription after the copy was made.
        auto stillRegistered = [weak = std::weak_ptr<State>(state_), id = id] {
            auto state = weak.lock();
            if (!state)
                return false;
            std::lock_guard lock(state->mutex);
            return state->observers.contains(id);
        };
        if (entry.delivery == Delivery::mainQueue && !onMain) {
            MainQueue::post([observer = entry.observer, note, stillRegistered] {
                if (stillRegistered())
                    (*observer)(*note);
            });
        } else if (stillRegistered()) {
            (*entry.observer)(*note);
        }
    }
}

}  // namespace qn
