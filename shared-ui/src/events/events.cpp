#include "shared-ui/src/events/events.hpp"

#include <cstdio>
#include <random>

namespace shared_ui::events {

using namespace ui;
using namespace ui::vdom;

std::string listener_key() {
  std::random_device rd;  // the system's random source
  unsigned char b[16];
  for (auto& c : b) c = static_cast<unsigned char>(rd() & 0xffu);
  b[6] = static_cast<unsigned char>((b[6] & 0x0fu) | 0x40u);
  b[8] = static_cast<unsigned char>((b[8] & 0x3fu) | 0x80u);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x_%02x%02x_%02x%02x_%02x%02x_%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string install_script(const std::string& key) {
  std::string s = "const K = '_" + key + "_';";
  s += R"JS(
const send = (r) => channel.send(r);
const isTyping = () => {
  const a = document.activeElement;
  if (!a) return false;
  if (a.tagName === 'INPUT') return !['range', 'checkbox', 'radio', 'button'].includes(a.type);
  return a.tagName === 'TEXTAREA' || a.isContentEditable;
};
const mac = navigator.platform.includes('Mac');
window[K + 'keydown'] = (e) => {
  const typing = isTyping();
  const code = e.code;
  if (!typing && ['Space', 'ArrowUp', 'ArrowDown', 'Enter'].includes(code)) e.preventDefault();
  if (typing && (code === 'Space' || code === 'Enter')) return;
  const ctrl = mac ? e.metaKey : e.ctrlKey;
  const meta = mac ? e.ctrlKey : e.metaKey;
  if (typing && ctrl && code === 'Backspace') e.preventDefault();
  if (ctrl && !e.shiftKey && !e.altKey &&
      ['Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5', 'KeyU'].includes(code)) e.preventDefault();
  if (e.repeat && (ctrl || meta || e.altKey || (code !== 'ArrowUp' && code !== 'ArrowDown'))) return;
  send({type: 'keydown', code: code, key: e.key, ctrl: ctrl, shift: e.shiftKey, alt: e.altKey, meta: meta, typing: typing});
};
window[K + 'keyup'] = (e) => send({type: 'keyup', code: e.code});
let moveAfterUp = false;
window[K + 'mouseup'] = (e) => { moveAfterUp = true; send({type: 'mouseup', button: e.button}); };
window[K + 'mousemove'] = (e) => {
  if (e.buttons === 0) { if (!moveAfterUp) return; moveAfterUp = false; }
  send({type: 'mousemove', pageX: e.pageX, pageY: e.pageY});
};
for (const n of ['keydown', 'keyup', 'mouseup', 'mousemove']) window.addEventListener(n, window[K + n]);
window[K + 'pointermove'] = (e) => {
  if (e.pointerType === 'mouse') return;
  send({type: 'mousemove', pageX: e.pageX, pageY: e.pageY, pointerId: e.pointerId, pointerType: e.pointerType});
};
window[K + 'pointerup'] = (e) => {
  if (e.pointerType === 'mouse') return;
  send({type: 'mouseup', button: 0, pointerId: e.pointerId});
};
window[K + 'pointercancel'] = (e) => {
  if (e.pointerType === 'mouse') return;
  send({type: 'pointercancel', pointerId: e.pointerId});
};
for (const n of ['pointermove', 'pointerup', 'pointercancel']) window.addEventListener(n, window[K + n]);
window[K + 'focus'] = () => {
  for (const c of ['MetaLeft', 'MetaRight', 'ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight'])
    send({type: 'keyup', code: c});
};
window.addEventListener('focus', window[K + 'focus']);
window[K + 'cueTextDidScroll'] = (e) => send({type: 'cueTextDidScroll', pos: JSON.stringify(e.detail === undefined ? null : e.detail)});
window.addEventListener('cueTextDidScroll', window[K + 'cueTextDidScroll']);
window[K + 'raf'] = true;
window._seekRafUsers = (window._seekRafUsers || 0) + 1;
if (window._seekRafUsers === 1) {
  const step = () => {
    window._seekRaf = undefined;
    const now = Date.now() + (window.clockOffset || 0);
    const playing = document.hidden ? [] : document.querySelectorAll('.cue-row.playing, .waveform.playing, .pad.playing');
    let active = false;
    for (const el of playing) {
      const start = parseInt(el.dataset.startedAt, 10), duration = parseInt(el.dataset.duration, 10);
      if (!(duration > 0)) continue;
      const steps = el.classList.contains('waveform') ? 1000000 : 2000;
      const fill = Math.round((now - start) / duration * steps) / steps;
      if (fill < 1) active = true;
      if (fill >= 0 && fill < 1 && (fill !== el._lastFill || el.style.getPropertyValue('--fill') === '')) {
        el._lastFill = fill;
        el.style.setProperty('--fill', String(fill));
      }
    }
    if (active) window._seekRaf = requestAnimationFrame(step);
  };
  // At rest nothing runs: a row starts playing by a change of its class or times, or by coming
  // into the document, and a hidden page that shows again looks once.
  window._seekWake = () => {
    if (window._seekRaf === undefined) window._seekRaf = requestAnimationFrame(step);
  };
  window._seekWatch = new MutationObserver(window._seekWake);
  window._seekWatch.observe(document.documentElement, {subtree: true, childList: true,
      attributes: true, attributeFilter: ['class', 'data-started-at', 'data-duration']});
  document.addEventListener('visibilitychange', window._seekWake);
  window._seekRaf = requestAnimationFrame(step);
  window._blurOnMousedown = (e) => {
    const a = document.activeElement, t = e.target;
    if (!a || a === t || !(t instanceof Element)) return;
    const textLike = (a.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button'].includes(a.type)) || a.tagName === 'TEXTAREA';
    if (!textLike) return;
    if (t.closest('input, textarea, select, label, [contenteditable], [data-keep-focus], .cue-rich-toolbar')) return;
    a.blur();
  };
  window.addEventListener('mousedown', window._blurOnMousedown, true);
}
)JS";
  return s;
}

std::string removal_script(const std::string& key) {
  std::string s = "const K = '_" + key + "_';";
  s += R"JS(
const events = ['keydown', 'keyup', 'mouseup', 'mousemove', 'pointermove', 'pointerup', 'pointercancel', 'focus', 'cueTextDidScroll'];
for (const n of events) {
  if (window[K + n]) { window.removeEventListener(n, window[K + n]); delete window[K + n]; }
}
if (window[K + 'raf']) {
  delete window[K + 'raf'];
  window._seekRafUsers = Math.max(0, (window._seekRafUsers === undefined ? 1 : window._seekRafUsers) - 1);
  if (window._seekRafUsers === 0) {
    cancelAnimationFrame(window._seekRaf);
    clearTimeout(window._seekTimer);
    window._seekRaf = undefined;
    // Left watching, a row that starts playing later would wake the animation again.
    if (window._seekWatch) window._seekWatch.disconnect();
    document.removeEventListener('visibilitychange', window._seekWake);
    delete window._seekWatch;
    delete window._seekWake;
    window.removeEventListener('mousedown', window._blurOnMousedown, true);
    delete window._blurOnMousedown;
  }
}
)JS";
  return s;
}

namespace {
struct Local {
  std::string key;
  std::string script;
  std::shared_ptr<Handler> handler;
  std::optional<EventGate> gate;
  task::TaskHandle reader;
  std::uint32_t generation = 0;
  bool started = false;
};

task::Task<void> read_records(ScriptChannel ch, Root* root, std::shared_ptr<Local> local) {
  ChannelLease lease(root, ch.id);
  for (;;) {
    auto line = co_await ch.messages.recv();
    if (!line) co_return;
    auto rec = serde::from_json<WindowEvent>(*line);
    if (!rec) co_return;
    if (local->gate && local->gate->allow && rec->type == "keydown" && !(*local->gate->allow)(*rec))
      continue;
    (*local->handler)(std::move(*rec));
  }
}

void start(Root* root, rx::Scope* scope, const std::shared_ptr<Local>& local) {
  auto ch = root->eval_channel(local->script);
  local->reader = task::spawn(*scope, read_records(std::move(ch), root, local));
}
}  // namespace

void use_window_events(Handler handler) {
  auto local = use_hook<std::shared_ptr<Local>>([&] {
    auto l = std::make_shared<Local>();
    l->key = listener_key();
    l->script = install_script(l->key);
    l->handler = std::make_shared<Handler>(std::move(handler));
    if (auto* g = component_scope().find<EventGate>()) l->gate = *g;
    return l;
  });
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  const auto gen = root->page_generation().get();
  if (!local->started) {
    local->started = true;
    local->generation = gen;
    start(root, scope, local);
  } else if (gen != local->generation && local->generation != 0) {
    // A reloaded page lost its listeners. (The first page's Ready finds them installed.)
    local->reader.cancel();
    local->generation = gen;
    start(root, scope, local);
  } else {
    local->generation = gen;
  }
  use_drop([local, root] {
    local->reader.cancel();
    root->eval(removal_script(local->key));
  });
}

}  // namespace shared_ui::events
