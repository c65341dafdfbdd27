// A subscriber list: handlers are added and removed by token and raised in the order they
// were added. Raising an event without subscribers does nothing. Safe to raise on one thread
// while another adds or removes; a handler may not add or remove on its own event.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace zorv::receiver {

template <class... Args>
class Event {
  public:
    using Handler = std::function<void(Args...)>;

    // Returns the token that removes the handler again.
    int Add(Handler handler) {
        std::lock_guard<std::mutex> lock(mu_);
        handlers_.emplace_back(++lastToken_, std::move(handler));
        return lastToken_;
    }
    void Remove(int token) {
        std::lock_guard<std::mutex> lock(mu_);
        std::erase_if(handlers_, [token](const auto& h) { return h.first == token; });
    }
    bool Empty() const {
        std::lock_guard<std::mutex> lock(mu_);
        return handlers_.empty();
    }
    void Raise(Args... args) const {
        std::vector<std::pair<int, Handler>> copy;
        {
            std::lock_guard<std::mutex> lock(mu_);
            copy = handlers_;
        }
        for (const auto& h : copy) h.second(args...);
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::pair<int, Handler>> handlers_;
    int lastToken_ = 0;
};

}  // namespace zorv::receiver
