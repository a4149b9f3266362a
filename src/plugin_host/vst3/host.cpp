// Bundles, classes and instances, and capturing and restoring settings.

#include "src/plugin_host/vst3/vst3.hpp"

#include <cstring>

#include "platform/bundle/folders.hpp"
#include "src/plugin_host/vst3/text.hpp"

namespace plugin_host::vst3 {

#ifdef CV_FOREIGN_HOST
inline constexpr bool kForeignHost = true;
#else
inline constexpr bool kForeignHost = false;
#endif

namespace {

// Every machine value other than kMachineAarch64 reads as x86-64.
std::string machine_name(std::uint16_t machine) {
  return machine == platform::bundle::kMachineAarch64 ? "aarch64" : "x86-64";
}

}  // namespace

// Words the refusal for a binary that didn't load. If the bundle holds only x86-64 code, a native
// aarch64 host answers "x86-64 only" and names the x86-64 setting; a failure not due to the
// processor gets the general line at the end. The fixed "an" fits both names, as each begins with
// a vowel sound.
std::string binary_refusal(const std::filesystem::path& bundle, std::uint16_t native,
                           bool foreign_host) {
  if (platform::bundle::foreign_only(bundle, native)) {
    // The native host is told which processor a plug-in needs; the foreign host (built for
    // the other processor, so its `native` is that one) which processor its strip runs.
    const std::string other = machine_name(platform::bundle::other_machine(native));
    if (!foreign_host)
      return other + " only: see " + other + " Plugins (Settings › General › Engine)";
    return other + " only: it can't run on a strip with an " + machine_name(native) +
           " plugin: put it on another strip";
  }
  return "its binary didn't load (wrong architecture or signature?)";
}

// ---- module

namespace {
// One code object may stand behind several modules (two spellings of its path, two Hosts):
// it is entered when the first of them loads and left when the last goes, so one module's
// release never pulls the ground from under another's factory.
std::mutex& entries_lock() {
  static std::mutex m;
  return m;
}
// Modules entered per code handle, read and changed under entries_lock(). An entry stays only
// while its count is above zero.
std::map<void*, int>& entries() {
  static std::map<void*, int> m;
  return m;
}

// The lock is held through ModuleEntry, so a second module on the same code waits until the first
// entry has finished. Code without that symbol counts as entered.
bool enter(const platform::bundle::Code& code) {
  std::lock_guard g(entries_lock());
  int& n = entries()[code.handle];
  if (n == 0) {
    if (auto entry =
            reinterpret_cast<bool (*)(void*)>(platform::bundle::symbol(code, "ModuleEntry"))) {
      if (!entry(code.handle)) {
        // operator[] has just added a zero count, which would otherwise stay behind for code that
        // was never entered. n refers into the erased node, so it can't be used after this.
        entries().erase(code.handle);
        return false;
      }
    }
  }
  ++n;
  return true;
}

void leave(const platform::bundle::Code& code) {
  std::lock_guard g(entries_lock());
  auto it = entries().find(code.handle);
  // With two modules on one handle, the first call takes the count from 2 to 1 and stops here; the
  // second reaches 0 and goes on to ModuleExit.
  if (it == entries().end() || --it->second > 0) return;
  entries().erase(it);
  if (auto exit = reinterpret_cast<bool (*)()>(platform::bundle::symbol(code, "ModuleExit")))
    exit();
}
}  // namespace

// Opens the bundle, enters its code and fetches the factory, in that order. On an early return the
// unique_ptr destroys the half-built Module, and entered_ tells the destructor whether there is an
// entry to balance.
Result<std::unique_ptr<Module>> Module::load(std::string_view path, v3_funknown** context) {
  auto code = platform::bundle::open(path);
  if (!code) {
    switch (code.error().fault) {
      case platform::bundle::Fault::NotAPath:
        return tl::unexpected(std::string("not a path"));
      case platform::bundle::Fault::NotABundle:
        return tl::unexpected(std::string("not a bundle"));
      case platform::bundle::Fault::BinaryDidNotLoad:
        return tl::unexpected(binary_refusal(std::filesystem::path(path),
                                             platform::bundle::kNativeMachine, kForeignHost));
    }
  }
  std::unique_ptr<Module> m(new Module());
  m->code_ = std::move(*code);
  // A failed entry leaves the code loaded: closing code that ran may leave its threads and
  // static objects pointing nowhere.
  if (!enter(m->code_)) return tl::unexpected(std::string("bundleEntry failed"));
  m->entered_ = true;
  // From here on the destructor balances the entry.
  auto get = reinterpret_cast<void* (*)()>(platform::bundle::symbol(m->code_, "GetPluginFactory"));
  if (!get) return tl::unexpected(std::string("no GetPluginFactory: not a VST3"));
  auto** factory = static_cast<v3_plugin_factory**>(get());
  if (!factory) return tl::unexpected(std::string("the factory is null"));
  m->factory_ = Ref<v3_plugin_factory>::adopt(factory);
  // Only a factory with this third interface is given the host context; one without it still
  // loads.
  if (auto f3 = m->factory_.query<v3_plugin_factory_3>(v3_plugin_factory_3_iid))
    f3->set_host_context(f3.get(), context);
  return m;
}

Module::~Module() {
  // The factory's functions live in the module's code, so its reference has to go before
  // ModuleExit can run.
  factory_.reset();
  if (entered_) leave(code_);
}

namespace {
constexpr std::string_view kNotTelling[] = {"Fx", "Mono", "Stereo", "Surround", "Ambisonics"};

// Returns the first piece between bars that isn't in kNotTelling, compared whole and
// case-sensitively: "Fx|Stereo|Reverb" gives "Reverb", while "Fx|Stereo" gives an empty string.
std::string first_telling(const std::string& subs) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = subs.find('|', start);
    const std::string_view piece = std::string_view(subs).substr(
        start, bar == std::string::npos ? std::string::npos : bar - start);
    bool telling = !piece.empty();
    for (auto n : kNotTelling) telling = telling && piece != n;
    if (telling) return std::string(piece);
    if (bar == std::string::npos) return {};
    start = bar + 1;
  }
}
}  // namespace

// Asks the factory anew on each call and keeps its order, on which Host::instance relies: without
// a name it takes the first entry.
std::vector<ClassEntry> Module::classes() const {
  std::vector<ClassEntry> out;
  if (!factory_) return out;
  auto f2 = factory_.query<v3_plugin_factory_2>(v3_plugin_factory_2_iid);
  const int32_t count = factory_->num_classes(factory_.get());
  for (int32_t i = 0; i < count; ++i) {
    v3_class_info info{};
    if (factory_->get_class_info(factory_.get(), i, &info) != kResultOk) continue;
    // A factory may list its edit controllers as classes too; this keeps just the audio
    // processors.
    if (c_str(info.category, sizeof info.category) != "Audio Module Class") continue;
    ClassEntry e;
    std::memcpy(e.id.data(), info.class_id, 16);
    if (f2) {
      v3_class_info_2 info2{};
      // The category is taken only when both queries describe the same class id at index i, so one
      // class never gets another's.
      if (f2->get_class_info_2(f2.get(), i, &info2) == kResultOk &&
          std::memcmp(info2.class_id, info.class_id, 16) == 0)
        e.category = first_telling(c_str(info2.sub_categories, sizeof info2.sub_categories));
    }
    e.name = c_str(info.name, sizeof info.name);
    out.push_back(std::move(e));
  }
  return out;
}

// ---- instance

Instance::Instance(Instance&& o) noexcept
    : component(std::move(o.component)),
      controller(std::move(o.controller)),
      connection(std::move(o.connection)),
      handler(std::exchange(o.handler, nullptr)),
      name(std::move(o.name)) {
  // A moved-from optional still holds a value. Left engaged, it would send the source's drop()
  // through emptied references and make it release proxies that now belong to this instance.
  o.connection.reset();
}

Instance& Instance::operator=(Instance&& o) noexcept {
  if (this != &o) {
    drop();
    component = std::move(o.component);
    controller = std::move(o.controller);
    connection = std::move(o.connection);
    o.connection.reset();
    handler = std::exchange(o.handler, nullptr);
    name = std::move(o.name);
  }
  return *this;
}

Instance::~Instance() {
  drop();
}

// Takes the instance apart in a fixed order: disconnect while both halves still work, terminate
// both, release them, then let go of the proxies and lastly the handler, which the controller may
// use until it is gone. Everything is emptied on the way, so a second call does nothing.
void Instance::drop() {
  if (connection) {
    auto& c = *connection;
    c.component_point->disconnect(c.component_point.get(), c.controller_proxy->iface());
    c.controller_point->disconnect(c.controller_point.get(), c.component_proxy->iface());
  }
  // Set only when the controller is a separate object. A component that is its own controller is
  // therefore terminated once, by the next line.
  if (controller) v3_cpp_obj_terminate(controller.get());
  if (component) v3_cpp_obj_terminate(component.get());
  component.reset();
  controller.reset();
  if (connection) {
    auto& c = *connection;
    c.component_point.reset();
    // This gives up the instance's own reference; a plug-in that still holds one keeps the proxy
    // alive.
    Counted<Proxy>::unref(std::exchange(c.controller_proxy, nullptr));
    c.controller_point.reset();
    Counted<Proxy>::unref(std::exchange(c.component_proxy, nullptr));
    connection.reset();
  }
  if (handler) Counted<Handler>::unref(std::exchange(handler, nullptr));
}

// The separate controller if there is one, otherwise the component's own controller interface. The
// result is empty when the plug-in has neither, so callers must test it.
Ref<v3_edit_controller> Instance::any_controller() const {
  if (controller) return Ref<v3_edit_controller>::share(controller.get());
  return component.query<v3_edit_controller>(v3_edit_controller_iid);
}

// Takes over one reference to the handler, which drop() later gives back. The controller is
// pointed at the new handler before the old one is released, so it isn't left holding a deleted
// object. Without a controller the handler is still kept.
void attach(Handler* handler, Instance& instance) {
  if (auto c = instance.any_controller()) c->set_component_handler(c.get(), handler->iface());
  if (instance.handler) Counted<Handler>::unref(instance.handler);
  instance.handler = handler;
}

// ---- host

Host::Host() : app_(HostApp::shared()) {}

Host::~Host() {
  // Done in the body so that the modules go while app_, whose context their factories were given,
  // is still there.
  cache_.clear();
}

std::size_t Host::modules() const {
  std::lock_guard g(lock_);
  return cache_.size();
}

namespace {
// Quoted and escaped the way the refusal shows an asked name.
std::string quoted_name(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fall under the
  // control-character test; they pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
}  // namespace

// Finds or loads the module, picks a class and builds a connected instance of it. The lock is held
// throughout, so instances of one Host are made one at a time. Modules are cached under the path
// exactly as spelled, and a failed load isn't cached, so the next call tries again.
Result<Instance> Host::instance(std::string_view path, const std::optional<std::string>& name) {
  std::lock_guard g(lock_);
  auto it = cache_.find(std::string(path));
  if (it == cache_.end()) {
    auto m = Module::load(path, app_->context());
    if (!m) return tl::unexpected(m.error());
    it = cache_.emplace(std::string(path), std::move(*m)).first;
  }
  const Module& module = *it->second;
  const auto classes = module.classes();
  const ClassEntry* chosen = nullptr;
  if (name) {
    for (const auto& c : classes)
      if (c.name == *name) {
        // If two classes share a name, the first one listed wins.
        chosen = &c;
        break;
      }
    if (!chosen) {
      std::string all;
      for (const auto& c : classes) all += (all.empty() ? "" : ", ") + c.name;
      return tl::unexpected("no class " + quoted_name(*name) + " (it has: " + all + ")");
    }
  } else {
    if (classes.empty()) return tl::unexpected(std::string("no audio effect in it"));
    chosen = &classes.front();
  }

  auto** factory = module.factory();
  void* made = nullptr;
  if (v3_cpp_obj(factory)->create_instance(factory, chosen->id.data(), v3_component_iid, &made) !=
          kResultOk ||
      !made)
    return tl::unexpected(std::string("the factory made no component"));
  Instance inst;
  auto component = Ref<v3_component>::adopt(static_cast<v3_component**>(made));
  if (v3_cpp_obj_initialize(component.get(), app_->context()) != kResultOk)
    return tl::unexpected(std::string("the component didn't initialize"));
  // Handed over only now because drop() terminates whatever component it finds; one that failed to
  // initialize is just released.
  inst.component = std::move(component);
  inst.name = chosen->name;

  v3_tuid cid{};
  static constexpr v3_tuid kZero{};
  // A zero id, or the component's own, means there is no separate controller to create. The field
  // then stays empty and any_controller() asks the component instead. A controller that can't be
  // created is treated the same way and doesn't fail the instance.
  if (inst.component->get_controller_class_id(inst.component.get(), cid) == kResultOk &&
      std::memcmp(cid, kZero, 16) != 0 && std::memcmp(cid, chosen->id.data(), 16) != 0) {
    void* ctl = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, cid, v3_edit_controller_iid, &ctl) ==
            kResultOk &&
        ctl) {
      inst.controller = Ref<v3_edit_controller>::adopt(static_cast<v3_edit_controller**>(ctl));
      (void)v3_cpp_obj_initialize(inst.controller.get(), app_->context());
    }
  }

  auto comp_point = inst.component.query<v3_connection_point>(v3_connection_point_iid);
  auto ctl_point = inst.controller
                       ? inst.controller.query<v3_connection_point>(v3_connection_point_iid)
                       : Ref<v3_connection_point>{};
  // Each side is connected to a proxy standing for the other, not to the other itself: the
  // component gets controller_proxy, made from the controller's point, and the reverse. Both
  // proxies are kept because drop() must pass the same pointers to disconnect.
  if (comp_point && ctl_point) {
    Connection c;
    c.controller_proxy = Proxy::make(ctl_point.get());
    c.component_proxy = Proxy::make(comp_point.get());
    comp_point->connect(comp_point.get(), c.controller_proxy->iface());
    ctl_point->connect(ctl_point.get(), c.component_proxy->iface());
    c.component_point = std::move(comp_point);
    c.controller_point = std::move(ctl_point);
    inst.connection = std::move(c);
  }
  return inst;
}

// ---- settings

Result<std::optional<std::string>> Instance::restore(
    v3_component** component, v3_edit_controller** controller,
    const std::optional<proto::StateBlob>& settings) {
  // There are three outcomes: an error when the component's settings can't be read or are refused,
  // a value holding a message when just the controller's part failed, and an empty value
  // otherwise.
  auto comp = Ref<v3_component>::share(component);
  const bool given = settings && !settings->component.empty();
  Ref<v3_bstream> stream;
  if (given) {
    auto bytes = settings->component.bytes();
    if (!bytes) return tl::unexpected(bytes.error());
    auto* s = MemStream::make({bytes->begin(), bytes->end()});
    stream = Ref<v3_bstream>::adopt(s->iface());
    if (comp->set_state(comp.get(), stream.get()) != kResultOk)
      return tl::unexpected(std::string("it refused its saved settings"));
  } else {
    auto* s = MemStream::make();
    stream = Ref<v3_bstream>::adopt(s->iface());
    // Without saved settings the component's present state is read, to bring the controller in
    // line with it. If it gives none, that step is skipped and nothing is reported.
    if (comp->get_state(comp.get(), stream.get()) != kResultOk) stream.reset();
  }
  if (stream && controller) {
    // The component has just read or written the stream and left the position behind its data; the
    // controller has to start from the beginning.
    stream->seek(stream.get(), 0, V3_SEEK_SET, nullptr);
    v3_cpp_obj(controller)->set_component_state(controller, stream.get());
  }
  if (!given || settings->controller.empty()) return std::optional<std::string>{};
  auto ctl = controller ? Ref<v3_edit_controller>::share(controller)
                        : comp.query<v3_edit_controller>(v3_edit_controller_iid);
  if (!ctl) return std::optional<std::string>{};
  auto bytes = settings->controller.bytes();
  // A message rather than an error, as the component has already taken its settings by now.
  if (!bytes) return std::optional<std::string>{bytes.error()};
  auto* s = MemStream::make({bytes->begin(), bytes->end()});
  auto cstream = Ref<v3_bstream>::adopt(s->iface());
  if (ctl->set_state(ctl.get(), cstream.get()) != kResultOk)
    return std::optional<std::string>{"its editor refused its saved settings"};
  return std::optional<std::string>{};
}

// Captures both halves. The component's state is required and may not be empty; the controller's
// is added if there is a controller and it answers.
Result<proto::StateBlob> Plugin::state(v3_component** component, v3_edit_controller** controller) {
  auto comp = Ref<v3_component>::share(component);
  auto* cs = MemStream::make();
  auto cref = Ref<v3_bstream>::adopt(cs->iface());
  const bool ok = comp->get_state(comp.get(), cref.get()) == kResultOk;
  if (!ok || cs->bytes().empty()) {
    // Tested first, so that a component that failed because the stream was full is reported as too
    // large and not as silent.
    if (cs->overflowed()) return tl::unexpected(std::string("its settings are over 16 MiB"));
    return tl::unexpected(std::string("it didn't give its settings"));
  }
  proto::StateBlob blob;
  blob.component = proto::BlobStream::of_bytes(cs->bytes());
  auto ctl = controller ? Ref<v3_edit_controller>::share(controller)
                        : comp.query<v3_edit_controller>(v3_edit_controller_iid);
  // A plug-in may ignore a failed write and still report success, so the overflow flag is checked
  // even then; otherwise cut-off settings would be returned as complete.
  bool overflow = cs->overflowed();
  if (ctl) {
    auto* ts = MemStream::make();
    auto tref = Ref<v3_bstream>::adopt(ts->iface());
    if (ctl->get_state(ctl.get(), tref.get()) == kResultOk)
      blob.controller = proto::BlobStream::of_bytes(ts->bytes());
    overflow = overflow || ts->overflowed();
  }
  if (overflow) return tl::unexpected(std::string("its settings are over 16 MiB"));
  return blob;
}

}  // namespace plugin_host::vst3
