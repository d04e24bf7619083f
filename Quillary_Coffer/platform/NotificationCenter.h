#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Published.h"

namespace qn {

struct Notification {
    std::string name;
    std::map<std::string, std::any> userInfo;
};

// The in-process notification centre.
//
// Thread safety: post, addObserver and removal may be called from any thread.
// Observers registered with Delivery::postingThread run synchronously on the
// posting thread; those with Delivery::mainQueue run on the main queue (posted,
// or at once when the post happens on the main thread). No lock is held while
// an observer runs, so observers may post or remove observers themselves.
class NotificationCenter {
  public:
    enum class Delivery { postingThread, mainQueue };
    using Observer = std::function<void(const Notification&)>;

    // The process's default centre; created on first use, never destroyed.
    static NotificationCenter& defaultCenter();

    NotificationCenter();

    // Observes notifications named `name`. The observer stays registered for
    // as long as the returned subscription lives.
    [[nodiscard]] Subscription addObserver(const std::string& name, Observer observer,
                                           Delivery delivery = Delivery::postingThread);

    void post(const std::string& name, std::map<std::string, std::any> userInfo = {});

  private:
    struct Entry {
        std::string name;
        std::shared_ptr<Observer> observer;
        Delivery delivery;
    };
    struct State {
        std::mutex mutex;
        int nextId = 0;
        std::map<int, Entry> observers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace qn
