#include "src/uikit/shell/browser/browser_shell.hpp"

#include <emscripten/emscripten.h>

#include <utility>

#include "src/uikit/task/loop.hpp"

namespace ui::shell {

namespace {

// The page's half (src/web/page/app.js) keeps one runtime per tree in window._cvTrees.
// clang-format off
EM_JS(void, cv_to_page, (int tree, const char* line, int size), {
  const text = UTF8ToString(line, size);
  const t = window._cvTrees && window._cvTrees[tree];
  if (t)
    t(text);
  else
    (window._cvEarly = window._cvEarly || [ [], [] ])[tree].push(text);
});
// clang-format on

// clang-format off
EM_JS(void, cv_set_layer, (int layer), {
  const o = document.getElementById('cv-overlay');
  if (o) o.dataset.layer = [ 'hidden', 'passive', 'modal' ][layer];
});
// clang-format on

// clang-format off
EM_JS(void, cv_reveal, (), { document.documentElement.classList.remove('cv-loading'); });
// clang-format on

}  // namespace

BrowserShell& BrowserShell::instance() {
  static BrowserShell shell;
  return shell;
}

std::function<void(std::string)> BrowserShell::sink(Tree tree) {
  return [tree](std::string line) { cv_to_page(tree, line.data(), static_cast<int>(line.size())); };
}

void BrowserShell::on_message(Tree tree, std::function<void(std::string)> to_program) {
  to_program_[tree] = std::move(to_program);
  // The page's runtime says Ready as soon as it exists, before the program's main has run.
  for (auto& line : std::exchange(early_[tree], {})) from_page(tree, std::move(line));
}

void BrowserShell::set_layer(Layer layer) {
  cv_set_layer(static_cast<int>(layer));
}

void BrowserShell::reveal() {
  cv_reveal();
}

void BrowserShell::from_page(Tree tree, std::string line) {
  // A page reload starts the program again, so the page is always the first generation.
  if (line.rfind("{\"Ready\":", 0) == 0) line = "{\"Ready\":{\"generation\":1}}";
  if (!to_program_[tree]) {
    early_[tree].push_back(std::move(line));
    return;
  }
  task::loop().post([this, tree, line = std::move(line)] {
    if (to_program_[tree]) to_program_[tree](line);
  });
}

}  // namespace ui::shell

extern "C" EMSCRIPTEN_KEEPALIVE void cv_page_message(int tree, const char* line) {
  if (tree != 0 && tree != 1) return;
  ui::shell::BrowserShell::instance().from_page(static_cast<ui::shell::BrowserShell::Tree>(tree),
                                                line);
}
