#pragma once
// The VST3 layer of the plug-in host: loading bundles (kept loaded for the life of the Host),
// listing their audio classes, creating instances, making an instance ready to process as an
// insert, and capturing and restoring its settings. All of it runs on the main thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle/bundle.hpp"
#include "src/plugin_host/vst3/com.hpp"
#include "src/plugin_host/vst3/glide.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/serde/result.hpp"
#include "third_party/travesty/view.h"

namespace plugin_host::vst3 {

using serde::Result;

struct ClassEntry {
  std::array<std::uint8_t, 16> id{};
  std::string name;
  std::string category;  // the first telling sub-category, or empty
};

// The refusal when a bundle's code does not load: the foreign-architecture texts when the
// bundle holds only code this build cannot run. `foreign_host` is true for the build that
// runs foreign-architecture plug-ins.
std::string binary_refusal(const std::filesystem::path& bundle, std::uint16_t native,
                           bool foreign_host);

class Module {
 public:
  static Result<std::unique_ptr<Module>> load(std::string_view path, v3_funknown** context);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // Releases the factory, then lets the code know it is done with (its code stays loaded).
  ~Module();
  std::vector<ClassEntry> classes() const;
  v3_plugin_factory** factory() const { return factory_.get(); }

 private:
  Module() = default;
  platform::bundle::Code code_;
  Ref<v3_plugin_factory> factory_;
  bool entered_ = false;
};

struct Connection {
  Ref<v3_connection_point> component_point;
  Proxy* controller_proxy = nullptr;  // stands for the controller's point
  Ref<v3_connection_point> controller_point;
  Proxy* component_proxy = nullptr;  // stands for the component's point
};

class Instance {
 public:
  Instance() = default;
  Instance(Instance&& o) noexcept;
  Instance& operator=(Instance&& o) noexcept;
  ~Instance();

  Ref<v3_component> component;
  Ref<v3_edit_controller> controller;  // the separate one; none when the component answers
  std::optional<Connection> connection;
  Handler* handler = nullptr;  // one reference, held until the instance goes
  std::string name;

  // The separate controller, or the component's own, with one reference; none when neither.
  Ref<v3_edit_controller> any_controller() const;

  // Settings into the component (a refusal) and the controller (a note).
  static Result<std::optional<std::string>> restore(
      v3_component** component, v3_edit_controller** controller,
      const std::optional<proto::StateBlob>& settings);

 private:
  void drop();
};

// Gives the instance's controller (separate or the component's own) this handler, which the
// instance then keeps; releases the one it held.
void attach(Handler* handler, Instance& instance);

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Result<Instance> instance(std::string_view path, const std::optional<std::string>& name);

  v3_funknown** context() const { return app_->context(); }
  const std::shared_ptr<std::atomic<bool>>& latency_flag() const { return latency_flag_; }
  const std::shared_ptr<std::atomic<bool>>& params_flag() const { return params_flag_; }
  std::size_t modules() const;
  // What plug-ins reported since the last call, cleared by taking it (once per main-loop pass).
  bool take_latency_flag() { return latency_flag_->exchange(false); }
  bool take_params_flag() { return params_flag_->exchange(false); }

 private:
  HostApp* app_;
  std::shared_ptr<std::atomic<bool>> latency_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> params_flag_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<Module>> cache_;
};

// A level moved towards its target by the lane.
struct Ramp {
  std::atomic<float> target{0};
  float position = 0;
  std::uint32_t word = 0;
  std::uint8_t flag = 0;
};

// What the lane alone uses, all made at load so processing allocates nothing.
struct RtState {
  static constexpr std::size_t kScratch = 2 * 1024;
  static constexpr std::size_t kDryLine = 16384;
  std::vector<v3_audio_bus_buffers> inputs;   // one per input audio bus, at least 1
  std::vector<v3_audio_bus_buffers> outputs;  // one per output audio bus, at least 1
  std::array<float*, 2> in_channels{};
  std::array<float*, 2> out_channels{};
  std::vector<float> in_scratch = std::vector<float>(kScratch, 0.0f);
  std::vector<float> out_scratch = std::vector<float>(kScratch, 0.0f);
  std::vector<float> dry[2] = {std::vector<float>(kDryLine, 0.0f),
                               std::vector<float>(kDryLine, 0.0f)};
  v3_process_context context{};
  float output_level = 1.0f;
  std::uint64_t frames = 0;  // the lane's running figures
  std::uint64_t cycles = 0;
  std::uint64_t write_pos = 0;  // of the dry lines
  double quarters = 0;          // musical position handed to the plug-in
  double dry_total = 0;         // sums over the frames measured since load
  double wet_total = 0;
  std::uint64_t measured = 0;
};

class Plugin {
 public:
  static constexpr std::uint32_t kMaxLatency = 1048576;
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();

  std::string name;
  std::optional<std::string> settings_refusal;
  std::optional<std::string> settings_note;
  Ref<v3_audio_processor> processor;
  HandlerCells cells;  // edit queue and stamps, shared with the handler
  Changes* changes = nullptr;
  // What the plug-in writes while processing, and its way from the lane to the controller.
  OutChanges* out_changes = nullptr;
  NoEvents* events = nullptr;
  std::shared_ptr<EditQueue> outputs = std::make_shared<EditQueue>();
  std::shared_ptr<Glide> glide;
  Instance instance;
  std::uint64_t input_channels = 0;
  std::uint64_t output_channels = 0;
  std::uint64_t channels = 0;
  double sample_rate = 0;
  Ramp gain;
  Ramp mix;
  RtState rt;
  std::atomic<std::uint32_t> latency{0};
  std::uint32_t mirrored_generation = 0;
  std::uint8_t index = 0;
  std::atomic<bool> active{true};

  // The settings of a component and its controller, in base64.
  static Result<proto::StateBlob> state(v3_component** component, v3_edit_controller** controller);

  // The controller's editor view for X11 (one reference for the caller): "it has no
  // controller", "it has no editor" or "its editor isn't an X11 view" when there is none.
  Result<Ref<v3_plugin_view>> create_view() const;
};

// gain_db as a linear factor: 0 at −90 dB and below.
float gain_of(float gain_db);

// Whether `path` may be loaded as an insert: the text and, through links, the real place
// of the bundle and its code both lie in one of `folders`. Gives the canonical bundle path.
Result<std::filesystem::path> path_rule(std::string_view path,
                                        const std::vector<std::filesystem::path>& folders);

// Tries arrangement `a` on bus 0 of both sides; true when the plug-in took it.
bool try_arrangement(v3_audio_processor** processor, int32_t inputs, int32_t outputs,
                     v3_speaker_arrangement a);

}  // namespace plugin_host::vst3

namespace plugin_host {

// Loads one insert ready for the lane.
vst3::Result<std::shared_ptr<vst3::Plugin>> try_load(
    vst3::Host& host, std::uint8_t index, const proto::InsertKind& kind, std::uint64_t channels,
    std::uint32_t sample_rate, const std::optional<proto::StateBlob>& settings,
    const vst3::Plugin* previous);

}  // namespace plugin_host
