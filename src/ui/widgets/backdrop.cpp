#include "src/ui/widgets/backdrop.hpp"

#include "src/ui/widgets/tiles.hpp"

namespace ui::recorder {

using namespace ui::vdom;

VNode Backdrop::on(VNode node) const {
  auto pressed_ = pressed;
  auto close_ = close;
  auto armed_ = armed;
  // Marked once it takes a press: a test's click beside the card waits for it, as a person does.
  if (armed.get()) node.attr("data-cv-armed", "");
  return std::move(node)
      .on("pointerdown",
          [pressed_, armed_](const Event& e) {
            pressed_.set(armed_.peek() && e.data.pointer_type == "mouse");
          })
      .on("click", [pressed_, close_](const Event&) {
        const auto was = pressed_.peek();
        pressed_.set(std::nullopt);
        if (was == true) close_();
      });
}

VNode Backdrop::card(VNode node) const {
  auto pressed_ = pressed;
  const ListenOptions stop{.stop = true};
  return std::move(node)
      .on(
          "pointerdown", [pressed_](const Event&) { pressed_.set(std::nullopt); }, stop)
      .on(
          "click", [](const Event&) {}, stop);
}

VNode Backdrop::content(Children content) const {
  return card(el("div").cls("cv-modal-content").style("display", "contents").add_children(content));
}

Backdrop use_backdrop_close(Callback<void()> close) {
  auto pressed = use_signal<std::optional<bool>>(std::nullopt);
  auto armed = input_page::use_armed();
  return Backdrop{pressed, std::move(close), armed};
}

}  // namespace ui::recorder
