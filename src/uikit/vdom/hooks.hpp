#pragma once
// Hooks: state kept by a component between renders, found by the order of the calls. Call
// the same hooks in the same order on every render; values are made on the first render.

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/root.hpp"

namespace ui::vdom {

template <class T, class Init>
T& use_hook(Init&& init) {
  auto& in = detail::current_instance();
  const std::size_t i = in.hook_index++;
  if (i == in.hooks.size()) {
    in.hooks.push_back(std::make_shared<T>(std::forward<Init>(init)()));
    in.hook_types.push_back(&typeid(T));
  } else if (i > in.hooks.size() || *in.hook_types[i] != typeid(T)) {
    throw std::logic_error("hooks called in a different order than on the first render");
  }
  return *static_cast<T*>(in.hooks[i].get());
}

inline rx::Scope& component_scope() {
  return *detail::current_instance().scope;
}
inline bool first_render() {
  return detail::current_instance().first_render;
}
inline Root& current_root() {
  return *detail::current_instance().root;
}

template <class T>
rx::Signal<T> use_signal(T initial) {
  return use_hook<rx::Signal<T>>([&] { return rx::Signal<T>(std::move(initial)); });
}

// The computation is the first render's closure; what it reads decides when it runs again.
template <class F>
auto use_memo(F&& f) {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  return use_hook<rx::Memo<T>>([&] { return rx::memo(&component_scope(), std::forward<F>(f)); });
}

// Runs after the render that made it, then after every render that follows a change of what
// it read.
template <class F>
void use_effect(F&& f) {
  use_hook<bool>([&] {
    rx::effect(component_scope(), std::function<void()>(std::forward<F>(f)));
    return true;
  });
}

// Runs when the component unmounts.
template <class F>
void use_drop(F&& f) {
  use_hook<bool>([&] {
    component_scope().on_cleanup(std::function<void()>(std::forward<F>(f)));
    return true;
  });
}

// Looked up once, at the first render.
template <class T>
T& use_context() {
  T* p = use_hook<T*>([] { return &component_scope().get<T>(); });
  return *p;
}
template <class T>
T* try_use_context() {
  return use_hook<T*>([] { return component_scope().find<T>(); });
}
template <class T, class Init>
T& use_context_provider(Init&& init) {
  T* p = use_hook<T*>([&] {
    component_scope().provide<T>(std::forward<Init>(init)());
    return component_scope().find<T>();
  });
  return *p;
}

// A task started at the first render, owned by the component: cancelled when it unmounts.
template <class F>
task::TaskHandle use_task(F&& make) {
  return use_hook<task::TaskHandle>(
      [&] { return task::spawn(component_scope(), std::forward<F>(make)()); });
}

}  // namespace ui::vdom
