// The fake camera's servers serve each accepted connection on a thread of its own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zorv::test {

class ConnectionThreads {
  public:
    ConnectionThreads() = default;
    ~ConnectionThreads() { JoinAll(); }
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Serves the accepted socket on a new thread; the socket is closed when `serve` returns.
    void Start(int fd, std::function<void(int)> serve) {
        auto conn = std::make_unique<Connection>();
        Connection* c = conn.get();
        c->fd = fd;
        std::lock_guard<std::mutex> lock(mu_);
        c->thread = std::thread([this, c, fd, serve = std::move(serve)] {
            serve(fd);
            {
                // Closed under the lock, so ShutdownAll never touches a reused number.
                std::lock_guard<std::mutex> inner(mu_);
                close(fd);
                c->fd = -1;
            }
            c->done.store(true);
        });
        list_.push_back(std::move(conn));
    }

    // Joins the threads that have finished.
    void Reap() {
        std::list<std::unique_ptr<Connection>> finished;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto it = list_.begin(); it != list_.end();) {
                auto next = std::next(it);
                if ((*it)->done.load()) finished.splice(finished.end(), list_, it);
                it = next;
            }
        }
        for (auto& c : finished) c->thread.join();
    }

    // Waits for every thread; the caller has told them to stop.
    void JoinAll() {
        std::list<std::unique_ptr<Connection>> all;
        {
            std::lock_guard<std::mutex> lock(mu_);
            all.swap(list_);
        }
        for (auto& c : all) c->thread.join();
    }

    // Shuts every open connection down; their threads then see the end and finish.
    void ShutdownAll() {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& c : list_)
            if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    }

  private:
    struct Connection {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };

    std::mutex mu_;
    std::list<std::unique_ptr<Connection>> list_;
};

}  // namespace zorv::test
