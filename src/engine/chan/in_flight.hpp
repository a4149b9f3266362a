#pragma once
// The bound on one connection's commands in flight: a command holds a permit from the moment
// its reader posts it until the owner has finished its turn. At the cap the reader waits, so a
// client that sends faster than the owner works is held back by its own socket; no command is
// dropped. Runtime thread only.

#include <cstddef>
#include <memory>
#include <optional>

#include "src/engine/chan/wakeup.hpp"

namespace engine {

inline constexpr std::size_t kCommandsInFlight = 64;

class InFlight {
  struct State {
    State(const asio::any_io_executor& ex, std::size_t c) : cap(c), wakeup(ex) {}
    std::size_t cap;
    std::size_t out = 0;
    bool closed = false;
    Wakeup wakeup;
  };

 public:
  // Gives its place back when it ends, wherever the request that carries it ends.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : s_(std::move(o.s_)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        give_back();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { give_back(); }

   private:
    friend class InFlight;
    explicit Permit(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void give_back() {
      if (!s_) return;
      --s_->out;
      s_->wakeup.notify();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  explicit InFlight(const asio::any_io_executor& ex, std::size_t cap = kCommandsInFlight)
      : s_(std::make_shared<State>(ex, cap)) {}

  // A permit once fewer than the cap are out; nothing once the gate is closed.
  asio::awaitable<std::optional<Permit>> take() {
    while (!s_->closed && s_->out >= s_->cap) co_await s_->wakeup.wait();
    if (s_->closed) co_return std::nullopt;
    ++s_->out;
    co_return Permit(s_);
  }

  // Ends a wait in take(): the connection is closing.
  void close() {
    s_->closed = true;
    s_->wakeup.notify();
  }

  std::size_t out() const { return s_->out; }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace engine
