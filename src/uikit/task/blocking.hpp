#pragma once
// Blocking work on a worker thread of its own, awaited by a UI task without blocking the loop:
// the task resumes on the UI loop with the work's value, or with its exception rethrown.

#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <variant>

#include "src/uikit/task/cross_queue.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::task {

template <class T>
Task<T> spawn_blocking(std::function<T()> work) {
  using Out = std::variant<T, std::exception_ptr>;
  auto q = CrossQueue<Out>::make(loop());
  std::thread([q, work = std::move(work)] {
    try {
      q->push(Out(std::in_place_index<0>, work()));
    } catch (...) {
      q->push(Out(std::in_place_index<1>, std::current_exception()));
    }
    q->close();
  }).detach();
  auto got = co_await q->recv();
  if (!got) throw std::runtime_error("the worker ended without an answer");
  if (got->index() == 1) std::rethrow_exception(std::get<1>(*got));
  co_return std::get<0>(std::move(*got));
}

}  // namespace ui::task
