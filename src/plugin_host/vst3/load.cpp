// Making an instance ready to process as an insert: the path rule, buses, set-up, settings.

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "platform/bundle/folders.hpp"
#include "src/plugin_host/vst3/vst3.hpp"

namespace plugin_host::vst3 {

namespace fs = std::filesystem;

// Decibels become a linear factor by 10^(dB/20): 0 gives 1, -6 gives about 0.501 and 20 gives 10.
// From -90 down the result is exactly 0, so the bottom of the range is true silence and not a tiny
// leftover.
float gain_of(float gain_db) {
  if (gain_db <= -90.0f) return 0.0f;
  return std::pow(10.0f, gain_db / 20.0f);
}

namespace {

constexpr const char* kOutside = "only plugins in the VST3 folders load";

// Path components as the rule sees them: empty and "." pieces do not count.
std::vector<std::string_view> components(std::string_view p) {
  // The views point into p, so the caller's string must outlive the result. "/a//./b/" yields "a"
  // and "b"; ".." is kept, for passes to refuse.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // When start equals the size, one last empty piece is looked at and dropped, then start moves
  // past the end and the loop stops. An empty p takes the same route and gives no pieces.
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    const auto piece = p.substr(start, slash - start);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    start = slash + 1;
  }
  return out;
}

// Whole components are compared, so the folder /x/vst3 covers /x/vst3/A.vst3 but not
// /x/vst3-old/A.vst3, which a plain text prefix would let in.
bool starts_with(const std::vector<std::string_view>& path,
                 const std::vector<std::string_view>& folder) {
  if (folder.size() > path.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i)
    if (path[i] != folder[i]) return false;
  return true;
}

// The rule on one spelling of the path: absolute, no "..", a ".vst3" bundle name, inside
// one of the folders.
bool passes(std::string_view path, const std::vector<std::string>& folders) {
  if (path.empty() || path.front() != '/') return false;
  const auto parts = components(path);
  if (parts.empty()) return false;
  for (auto c : parts)
    if (c == "..") return false;
  const auto last = parts.back();
  const auto dot = last.rfind('.');
  // A bare ".vst3" has its dot at 0 and is refused, having no name before the extension. Case
  // counts: "A.VST3" fails.
  if (dot == std::string_view::npos || dot == 0 || last.substr(dot + 1) != "vst3") return false;
  for (const auto& f : folders) {
    const auto fparts = components(f);
    if (starts_with(parts, fparts)) return true;
  }
  return false;
}

// Resolves links, "." and ".." to one absolute path, which has to exist. err is written only on
// failure, straight after the call, while errno still belongs to it.
std::optional<std::string> real(const fs::path& p, int* err = nullptr) {
  // Given a null buffer, realpath allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&::free)> r(::realpath(p.c_str(), nullptr), &::free);
  if (!r) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return std::string(r.get());
}

}  // namespace

// The text is checked before the disk is touched, so a path outside the folders is refused without
// a lookup. Success returns the resolved path, and try_load opens that rather than the spelling it
// was given.
Result<fs::path> path_rule(std::string_view path, const std::vector<fs::path>& folders) {
  std::vector<std::string> texts;
  for (const auto& f : folders) texts.push_back(f.string());
  // An embedded NUL would end the path early in C calls such as realpath, and the path opened
  // would differ from the one checked.
  if (path.find('\0') != std::string_view::npos || !passes(path, texts))
    return tl::unexpected(std::string(kOutside));
  // Links may lead anywhere: the real place must pass too, against the folders' real places.
  auto bundle = real(fs::path(path));
  if (!bundle) return tl::unexpected(std::string("not a bundle"));
  std::vector<std::string> real_folders;
  // A folder that doesn't resolve, for instance because it doesn't exist, drops out here.
  for (const auto& f : folders)
    if (auto r = real(f)) real_folders.push_back(*r);
  if (!passes(*bundle, real_folders)) return tl::unexpected(std::string(kOutside));
  // The code must be a regular file inside the real bundle; a missing one is the loader's
  // refusal to give.
  int err = 0;
  if (auto binary = real(platform::bundle::binary_path(*bundle), &err)) {
    struct stat st {};
    // The binary's path is resolved as well, so a link inside the bundle that leads out of it
    // fails this prefix test.
    if (!starts_with(components(*binary), components(*bundle)) ||
        ::stat(binary->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return tl::unexpected(std::string(kOutside));
  } else if (err != ENOENT && err != ENOTDIR) {
    // Other errors, such as missing permission or a loop of links, leave the file's real place
    // unknown, so they refuse here.
    return tl::unexpected(std::string(kOutside));
  }
  return fs::path(*bundle);
}

// Proposes one arrangement for the first input and the first output bus together. Both counts must
// be at least 1, because in[0] and out[0] are written; try_load checks that beforehand.
bool try_arrangement(v3_audio_processor** processor, int32_t inputs, int32_t outputs,
                     v3_speaker_arrangement a) {
  auto* p = v3_cpp_obj(processor);
  std::vector<v3_speaker_arrangement> in(static_cast<std::size_t>(inputs), 0);
  std::vector<v3_speaker_arrangement> out(static_cast<std::size_t>(outputs), 0);
  // The plugin takes the arrangements of all buses in one call, so the further buses are filled
  // with what they report now and sent back as they were.
  for (int32_t i = 0; i < inputs; ++i)
    p->get_bus_arrangement(processor, V3_INPUT, i, &in[static_cast<std::size_t>(i)]);
  for (int32_t i = 0; i < outputs; ++i)
    p->get_bus_arrangement(processor, V3_OUTPUT, i, &out[static_cast<std::size_t>(i)]);
  in[0] = a;
  out[0] = a;
  return p->set_bus_arrangements(processor, in.data(), inputs, out.data(), outputs) == kResultOk;
}

// Processing stops before the component goes inactive, and the processor reference is released
// before instance lets go of the component. A Plugin starts out empty, hence the null tests.
Plugin::~Plugin() {
  if (processor) processor->set_processing(processor.get(), 0);
  if (instance.component) instance.component->set_active(instance.component.get(), 0);
  processor.reset();
  if (changes) Counted<Changes>::unref(std::exchange(changes, nullptr));
  if (out_changes) Counted<OutChanges>::unref(std::exchange(out_changes, nullptr));
  if (events) Counted<NoEvents>::unref(std::exchange(events, nullptr));
  glide.reset();
  cells = {};
  instance = Instance{};
}

}  // namespace plugin_host::vst3

namespace plugin_host {

using namespace vst3;

// Follows the order VST3 expects: arrange buses, set up processing, restore settings, activate,
// start processing. Plugin is built only after the last possible refusal, so earlier returns have
// just the local instance to drop.
Result<std::shared_ptr<Plugin>> try_load(Host& host, std::uint8_t index,
                                         const proto::InsertKind& kind, std::uint64_t channels,
                                         std::uint32_t sample_rate,
                                         const std::optional<proto::StateBlob>& settings,
                                         const Plugin* previous) {
  const auto* v = kind.vst3();
  if (!v) return tl::unexpected(std::string("not a plugin"));
  auto bundle = path_rule(v->path, platform::bundle::folders());
  if (!bundle) return tl::unexpected(bundle.error());
  const float gain = gain_of(v->gain_db);

  auto inst = host.instance(bundle->string(), v->name);
  if (!inst) return tl::unexpected(inst.error());
  // From here a refusal drops the instance in its teardown order.
  auto* handler = Handler::make(host.latency_flag(), host.params_flag());
  // This copy ends up in Plugin, while the handler writes to its own. Both hold the same shared
  // flags, which is how a restart request reaches the host.
  HandlerCells cells = handler->cells();
  attach(handler, *inst);

  auto& comp = inst->component;
  // Declared after inst, so an early return releases this reference before the instance is torn
  // down.
  auto processor = comp.query<v3_audio_processor>(v3_audio_processor_iid);
  if (!processor) return tl::unexpected(std::string("not an audio processor"));
  if (processor->can_process_sample_size(processor.get(), V3_SAMPLE_32) != kResultOk)
    return tl::unexpected(std::string("no 32-bit float processing"));
  const int32_t inputs = std::max(0, comp->get_bus_count(comp.get(), V3_AUDIO, V3_INPUT));
  const int32_t outputs = std::max(0, comp->get_bus_count(comp.get(), V3_AUDIO, V3_OUTPUT));
  if (inputs == 0 || outputs == 0)
    return tl::unexpected(std::string("no audio input or output (an instrument?)"));

  constexpr v3_speaker_arrangement kMono = V3_SPEAKER_M;
  constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;
  const auto first = channels == 1 ? kMono : kStereo;
  const auto second = channels == 1 ? kStereo : kMono;
  // One channel tries mono first, any other count stereo first. Neither answer is final: the
  // arrangement is read back below, and that decides.
  if (!try_arrangement(processor.get(), inputs, outputs, first))
    (void)try_arrangement(processor.get(), inputs, outputs, second);
  v3_speaker_arrangement in_arr = 0, out_arr = 0;
  processor->get_bus_arrangement(processor.get(), V3_INPUT, 0, &in_arr);
  processor->get_bus_arrangement(processor.get(), V3_OUTPUT, 0, &out_arr);
  // An arrangement has one bit per speaker, so the number of set bits is the channel count: left
  // plus right gives 2. If the plugin fills in nothing, the count is 0 and the load is refused.
  // Input and output may differ, such as 1 in and 2 out.
  const int in_ch = std::popcount(in_arr), out_ch = std::popcount(out_arr);
  if (in_ch < 1 || in_ch > 2 || out_ch < 1 || out_ch > 2)
    return tl::unexpected("unsupported buses (" + std::to_string(in_ch) + " in, " +
                          std::to_string(out_ch) + " out)");

  for (int32_t i = 0; i < inputs; ++i)
    comp->activate_bus(comp.get(), V3_AUDIO, V3_INPUT, i, i == 0);
  for (int32_t i = 0; i < outputs; ++i)
    comp->activate_bus(comp.get(), V3_AUDIO, V3_OUTPUT, i, i == 0);

  // 1024 is the largest block the plugin is told to expect, and the scratch buffers below are
  // split at the same number. Change them together.
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 1024, static_cast<double>(sample_rate)};
  if (processor->setup_processing(processor.get(), &setup) != kResultOk)
    return tl::unexpected(std::string("setupProcessing refused"));

  // Settings that can't be restored don't stop the load; the reason travels in settings_refusal
  // and the plugin runs on.
  std::optional<std::string> refusal, note;
  if (auto r = Instance::restore(comp.get(), inst->controller.get(), settings); !r)
    refusal = r.error();
  else
    note = *r;

  if (comp->set_active(comp.get(), 1) != kResultOk)
    return tl::unexpected(std::string("it didn't activate"));
  processor->set_processing(processor.get(), 1);
  const std::uint32_t latency =
      std::min(processor->get_latency_samples(processor.get()), Plugin::kMaxLatency);

  auto p = std::make_shared<Plugin>();
  p->name = inst->name;
  p->settings_refusal = std::move(refusal);
  p->settings_note = std::move(note);
  p->processor = std::move(processor);
  p->cells = std::move(cells);
  p->changes = Changes::make();
  p->out_changes = OutChanges::make();
  p->events = NoEvents::make();
  p->glide = std::make_shared<Glide>();
  // The earlier glide is shared, not copied, if it has entries and previous hasn't mirrored its
  // current generation. With mirrored 4 and generation 5 it is kept; with both at 5 the fresh one
  // stays.
  if (previous && previous->glide && previous->glide->count.load() != 0 &&
      previous->mirrored_generation != previous->glide->generation.load())
    p->glide = previous->glide;
  // comp refers into inst, so it must not be used after this move.
  p->instance = std::move(*inst);
  p->input_channels = static_cast<std::uint64_t>(in_ch);
  p->output_channels = static_cast<std::uint64_t>(out_ch);
  p->channels = channels;
  p->sample_rate = sample_rate;
  p->gain.target.store(gain);
  // Position starts at the target, so there is no ramp from a default value at the start.
  p->gain.position = gain;
  p->mix.target.store(v->mix);
  p->mix.position = v->mix;
  p->active.store(!v->off);
  p->index = index;
  p->latency.store(latency);

  auto& rt = p->rt;
  // Each bus needs an entry, but only the first gets channels; the rest stay zeroed, with no
  // buffers.
  rt.inputs.assign(static_cast<std::size_t>(inputs), v3_audio_bus_buffers{});
  rt.outputs.assign(static_cast<std::size_t>(outputs), v3_audio_bus_buffers{});
  // These point into rt's own scratch, second channel at sample 1024, so the scratch must stay
  // where it is. Both pointers are set even for mono; num_channels says how many count.
  rt.in_channels = {rt.in_scratch.data(), rt.in_scratch.data() + 1024};
  rt.out_channels = {rt.out_scratch.data(), rt.out_scratch.data() + 1024};
  rt.inputs[0].num_channels = in_ch;
  rt.inputs[0].channel_buffers_32 = rt.in_channels.data();
  rt.outputs[0].num_channels = out_ch;
  rt.outputs[0].channel_buffers_32 = rt.out_channels.data();
  rt.context.sample_rate = sample_rate;
  rt.output_level = v->off ? 0.0f : 1.0f;
  return p;
}

}  // namespace plugin_host
