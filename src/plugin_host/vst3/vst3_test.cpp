/*
 * Runs the VST3 host against small fixture bundles installed into a throwaway VST3 folder and
 * checks what comes back: loaded modules, refusal texts, processed samples, restored settings and
 * the order of teardown. The path under test goes from a bundle path to a module kept by the Host,
 * from there to an instance of a named class, and through try_load to a plugin ready to process
 * audio. Most tests walk a table of cases with one Host for all rows, so modules loaded by earlier
 * rows are still there for later ones. Refusal texts are mostly compared in full, so a change of
 * wording in the host has to be made here too.
 */
#include "src/plugin_host/vst3/vst3.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bundle/folders.hpp"
#include "src/plugin_host/vst3/testing.hpp"
#include "src/plugin_host/vst3/text.hpp"

namespace plugin_host::vst3 {
namespace {

namespace fs = std::filesystem;
using testing::process;
using testing::vst3_kind;
using testing::Vst3Home;

// These texts are compared for equality with what binary_refusal and the loader return, down to
// the punctuation and the "›" signs.
const std::string kAarch64Text = "aarch64 only: see aarch64 Plugins (Settings › General › Engine)";
const std::string kX86Text = "x86-64 only: see x86-64 Plugins (Settings › General › Engine)";
// In the foreign host (built for aarch64) a strip's x86-64 plug-in, and the other way round.
const std::string kInAarch64Host =
    "x86-64 only: it can't run on a strip with an aarch64 plugin: put it on another strip";
const std::string kInX86Host =
    "aarch64 only: it can't run on a strip with an x86-64 plugin: put it on another strip";
const std::string kBinaryText = "its binary didn't load (wrong architecture or signature?)";

// A bundle whose code is a 64-bit ELF header for `machine`: dlopen refuses it.
std::string foreign_bundle(const fs::path& folder, std::uint16_t machine) {
  // The name is fixed, so a second call with the same folder writes over the first bundle. A
  // caller that needs two foreign bundles at once has to give two folders.
  const fs::path bundle = folder / "foreign.vst3";
  const fs::path so = platform::bundle::binary_path(bundle);
  fs::create_directories(so.parent_path());
  // 64 bytes is the size of a 64-bit ELF header. Fields not set below stay zero, so there are no
  // program or section headers behind it.
  std::string h(64, '\0');
  // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
  // the E of ELF would be read as part of the escape.
  h.replace(0, 4,
            "\x7f"
            "ELF");
  // The identification bytes: class 2 is 64-bit, data 1 is little-endian, version 1 is the current
  // one. The 3 at offset 16 is the type of a shared object, so that only the machine tells this
  // header from that of a native library.
  h[4] = 2;
  h[5] = 1;
  h[6] = 1;
  h[16] = 3;
  // The machine field is two bytes, low byte first, to agree with the little-endian mark above.
  // For x86-64, which is 62, this writes 0x3E and then 0x00.
  h[18] = static_cast<char>(machine & 0xff);
  h[19] = static_cast<char>(machine >> 8);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller can try to load it.
  std::ofstream(so, std::ios::binary) << h;
  return bundle.string();
}

// Makes the text form of the fixtures' 8-byte state: four tag bytes without a terminator, then the
// float in the machine's own byte order. The tag must have at least four characters, because the
// array parameter is really a pointer and its length isn't checked.
std::string state_text(const char magic[4], float v) {
  std::vector<std::uint8_t> b(8);
  std::memcpy(b.data(), magic, 4);
  std::memcpy(b.data() + 4, &v, 4);
  return encode(b);
}

// The component's text comes first and the controller's second. Both are plain strings, so a
// swapped pair would still compile.
proto::StateBlob blob(std::string component, std::string controller) {
  return {proto::BlobStream::of_text(std::move(component)),
          proto::BlobStream::of_text(std::move(controller))};
}

TEST(Loading, RefusalsAsOneTable) {
  Vst3Home home;
  std::ofstream(home.folder() / "file.vst3") << "plain file";
  fs::create_directories(home.folder() / "noso.vst3/Contents");
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::string text;
  };
  // Rows are evaluated from top to bottom, and the later ones rely on it: cv_ab and cv_misfits are
  // installed by the first row that needs them, and the rows after it build the path by hand. The
  // length 9 in the second row keeps the text behind the zero byte, which a plain literal would
  // cut to "/a".
  const std::vector<Case> cases = {
      {"", {}, "not a path"},
      {std::string("/a\0b.vst3", 9), {}, "not a path"},
      {(home.folder() / "missing.vst3").string(), {}, "not a bundle"},
      {(home.folder() / "file.vst3").string(), {}, "not a bundle"},
      {(home.folder() / "noso.vst3").string(), {}, kBinaryText},
      {foreign_bundle(home.folder(),
                      platform::bundle::other_machine(platform::bundle::kNativeMachine)),
       {},
       kAarch64Text},
      {home.install("broken_no_factory"), {}, "no GetPluginFactory: not a VST3"},
      {home.install("broken_null_factory"), {}, "the factory is null"},
      {home.install("broken_entry_false"), {}, "bundleEntry failed"},
      {home.install("cv_empty"), {}, "no audio effect in it"},
      {home.install("cv_ab"), "C", "no class \"C\" (it has: A, B)"},
      {home.folder() / "cv_ab.vst3", "Hidden", "no class \"Hidden\" (it has: A, B)"},
      {home.folder() / "cv_ab.vst3", "say \"hi\"", "no class \"say \\\"hi\\\"\" (it has: A, B)"},
      {home.install("cv_misfits"), "No Component", "the factory made no component"},
      {home.folder() / "cv_misfits.vst3", "No Initialize", "the component didn't initialize"},
  };
  // One Host serves all rows, since the count after the loop is about what it keeps over the whole
  // table.
  Host host;
  for (const auto& c : cases) {
    auto r = host.instance(c.path, c.name);
    // This has to be an ASSERT: the next line reads the error, which is there only if the load was
    // refused.
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.text) << c.path;
  }
  // Only bundles whose module loaded stay: cv_empty, cv_ab and cv_misfits.
  EXPECT_EQ(host.modules(), 3u);
}

TEST(Loading, BinaryRefusalByArchitecture) {
  api::client::test::TempFolder tmp;
  using platform::bundle::kMachineAarch64;
  using platform::bundle::kMachineX86_64;
  struct Case {
    std::uint16_t code;    // what the bundle holds
    std::uint16_t native;  // the running build
    bool foreign_host;
    std::string text;
  };
  // Both the bundle's machine and the running one are passed in, so either direction is tested
  // whatever this build runs on. The last two rows show that the foreign host's wording needs a
  // real mismatch: with equal machines the general text comes back, foreign host or not.
  const Case cases[] = {
      {kMachineAarch64, kMachineX86_64, false, kAarch64Text},
      {kMachineX86_64, kMachineAarch64, false, kX86Text},
      {kMachineX86_64, kMachineAarch64, true, kInAarch64Host},
      {kMachineAarch64, kMachineX86_64, true, kInX86Host},
      {kMachineX86_64, kMachineX86_64, false, kBinaryText},
      {kMachineX86_64, kMachineX86_64, true, kBinaryText},
  };
  for (const auto& c : cases) {
    const auto bundle = foreign_bundle(tmp.path(), c.code);
    EXPECT_EQ(binary_refusal(bundle, c.native, c.foreign_host), c.text)
        << c.code << " " << c.native;
  }
}

TEST(Loading, APathLoadsOnceAndClassesGoByName) {
  Vst3Home home;
  const auto ab = home.install("cv_ab");
  Host host;
  struct Case {
    std::optional<std::string> name;
    std::string got;
  };
  // Without a name the host takes A, the first class in the bundle's list.
  const Case cases[] = {{{}, "A"}, {"A", "A"}, {"B", "B"}};
  for (const auto& c : cases) {
    auto inst = host.instance(ab, c.name);
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(inst->name, c.got);
  }
  // Three instances came from one path and have all been released by now, yet the Host still holds
  // exactly one module for it.
  EXPECT_EQ(host.modules(), 1u);
  // Another spelling of the same folder is another entry.
  ASSERT_TRUE(host.instance(home.folder().string() + "/./cv_ab.vst3", std::nullopt));
  EXPECT_EQ(host.modules(), 2u);
}

TEST(Loading, ReleasingOneModuleLeavesTheCodeToTheOthers) {
  // DPF's factory reads what its entry function made and its exit function frees: code that
  // two modules share is left only when the last of them goes.
  Vst3Home home;
  const auto states = home.install("d_states");
  // Held by pointer so that this Host can be destroyed in the middle of the test while the second
  // one lives on.
  auto first = std::make_unique<Host>();
  Host second;
  ASSERT_TRUE(first->instance(states, std::nullopt));
  ASSERT_TRUE(second.instance(states, std::nullopt));
  // The doubled slash makes this a separate module entry over the same binary, so the code is now
  // shared within one Host as well as between two.
  ASSERT_TRUE(second.instance(home.folder().string() + "//d_states.vst3", std::nullopt));
  first.reset();
  // Making an instance goes through the factory again, which would read freed data if the first
  // Host's end had run the exit function.
  auto again = second.instance(states, "States");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->name, "States");
}

TEST(Loading, Categories) {
  Vst3Home home;
  Host host;
  struct Case {
    std::string bundle;
    std::string name;
    std::string category;
  };
  const Case cases[] = {
      {"cv_ab", "A", "Dynamics"},       // Fx|Dynamics
      {"cv_ab", "B", "EQ"},             // |Fx|EQ|Mono
      {"cv_misfits", "Fx Stereo", ""},  // Fx|Stereo
      {"cv_misfits", "No Float", ""},   // Fx
      {"cv_gain", "CV Gain", "Dynamics"},
  };
  for (const auto& c : cases) {
    // Several rows share a bundle, so it is installed for the first of them and found in place by
    // the others.
    const auto path = fs::exists(home.folder() / (c.bundle + ".vst3"))
                          ? (home.folder() / (c.bundle + ".vst3")).string()
                          : home.install(c.bundle);
    auto m = Module::load(path, host.context());
    ASSERT_TRUE(m) << m.error();
    // Without this flag a class missing from the list would pass unnoticed, as the category check
    // would simply not run.
    bool found = false;
    for (const auto& e : (*m)->classes())
      if (e.name == c.name) {
        found = true;
        EXPECT_EQ(e.category, c.category) << c.name;
      }
    EXPECT_TRUE(found) << c.name;
  }
  // A class whose category is not exactly the audio one is never listed.
  auto m = Module::load(home.folder().string() + "/cv_ab.vst3", host.context());
  ASSERT_TRUE(m);
  // The bundle also has the class "Hidden", which the refusal table asks for in vain. The two
  // counted here are A and B.
  EXPECT_EQ((*m)->classes().size(), 2u);
}

TEST(Loading, ControllersAndConnections) {
  Vst3Home home;
  Host host;
  struct Case {
    std::string bundle, name;
    bool separate, connected, any;
  };
  // The middle row is a component that is its own controller: there is no separate object and
  // nothing to connect, but any_controller still finds one. Code that needs a controller of either
  // sort should therefore ask any_controller and not test the controller field.
  const Case cases[] = {
      {"cv_gain", "CV Gain", true, true, true},
      {"cv_misfits", "Own Controller", false, false, true},  // its controller id is its own
      {"cv_no_controller", "CV No Controller", false, false, false},
  };
  for (const auto& c : cases) {
    auto inst = host.instance(home.install(c.bundle), c.name);
    ASSERT_TRUE(inst) << inst.error();
    EXPECT_EQ(static_cast<bool>(inst->controller), c.separate) << c.name;
    EXPECT_EQ(inst->connection.has_value(), c.connected) << c.name;
    EXPECT_EQ(static_cast<bool>(inst->any_controller()), c.any) << c.name;
  }
}

TEST(TryLoad, RefusalsAsOneTable) {
  Vst3Home home;
  const auto misfits = home.install("cv_misfits");
  Host host;
  struct Case {
    proto::InsertKind kind;
    std::string text;
  };
  // Each row fails at a later stage than a missing file would: the module loads, and then the
  // kind, the class, its buses or its setup is turned down. The "Nobody" row also fixes the order
  // of the class list, and shows that classes which can't be used are still named in it.
  const std::vector<Case> cases = {
      {proto::InsertKind{proto::insert::TestDelay{64}}, "not a plugin"},
      {vst3_kind(misfits, "Not Processor"), "not an audio processor"},
      {vst3_kind(misfits, "No Float"), "no 32-bit float processing"},
      {vst3_kind(misfits, "Instrument"), "no audio input or output (an instrument?)"},
      {vst3_kind(misfits, "Six Channels"), "unsupported buses (6 in, 6 out)"},
      {vst3_kind(misfits, "Setup Refused"), "setupProcessing refused"},
      {vst3_kind(misfits, "No Activate"), "it didn't activate"},
      {vst3_kind(misfits, "Nobody"),
       "no class \"Nobody\" (it has: No Component, No Initialize, "
       "Not Processor, No Float, Instrument, Six Channels, Setup "
       "Refused, No Activate, Empty State, Editor Refuses, Fx "
       "Stereo, Mono Only, Stuck Stereo, Stuck Mono, Own Controller)"},
  };
  for (const auto& c : cases) {
    // The arguments after the Host are the index kept in the plugin, the kind, the strip's channel
    // count, the sample rate, the saved settings and the plugin being replaced, if there is one.
    auto r = try_load(host, 0, c.kind, 2, 48000, std::nullopt, nullptr);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(TryLoad, BuffersComeOutAsExpected) {
  Vst3Home home;
  Host host;
  // The two channels carry different samples, so swapped channels or one channel copied to both
  // would show. The negative values and the zero would show a lost sign or an added offset.
  const std::vector<float> ramp{0.5f, -0.25f, 1.0f, 0.0f};
  const std::vector<float> other{0.1f, 0.2f, -0.3f, 0.4f};
  struct Case {
    std::string bundle;
    float factor;
  };
  // DPF's four copy their inputs; CV Gain at its default is unity.
  const Case cases[] = {{"cv_gain", 1.0f},
                        {"d_parameters", 1.0f},
                        {"d_states", 1.0f},
                        {"d_meters", 1.0f},
                        {"d_info", 1.0f}};
  for (const auto& c : cases) {
    auto p = try_load(host, 3, vst3_kind(home.install(c.bundle)), 2, 48000, std::nullopt, nullptr);
    ASSERT_TRUE(p) << c.bundle << ": " << p.error();
    EXPECT_EQ((*p)->index, 3);
    ASSERT_EQ((*p)->input_channels, 2u) << c.bundle;
    ASSERT_EQ((*p)->output_channels, 2u) << c.bundle;
    EXPECT_EQ((*p)->latency.load(), 0u) << c.bundle;
    EXPECT_FALSE((*p)->settings_refusal);
    const auto out = process(**p, {ramp, other});
    for (std::size_t k = 0; k < ramp.size(); ++k) {
      EXPECT_FLOAT_EQ(out[0][k], ramp[k] * c.factor) << c.bundle << " " << k;
      EXPECT_FLOAT_EQ(out[1][k], other[k] * c.factor) << c.bundle << " " << k;
    }
  }
}

TEST(TryLoad, LatencyIsReportedAndCapped) {
  Vst3Home home;
  const auto lat = home.install("cv_latency");
  Host host;
  struct Case {
    proto::InsertKind kind;
    std::uint32_t latency;
  };
  // 1048576 samples is the cap. A negative latency ends there too, because it is read as unsigned:
  // -1, for instance, becomes 4294967295, far above it.
  const std::vector<Case> cases = {
      {vst3_kind(lat, "CV Latency"), 480},
      {vst3_kind(lat, "CV Latency Huge"), 1048576},
      {vst3_kind(lat, "CV Latency Negative"), 1048576},
      {vst3_kind(home.install("d_latency")), 48000},  // one second at the load's rate
  };
  for (const auto& c : cases) {
    auto p = try_load(host, 0, c.kind, 1, 48000, std::nullopt, nullptr);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ((*p)->latency.load(), c.latency) << (*p)->name;
  }

  // A latency change reaches the host's flag through the component handler.
  auto p = try_load(host, 0, vst3_kind(lat, "CV Latency"), 1, 48000, std::nullopt, nullptr);
  ASSERT_TRUE(p);
  (void)host.take_latency_flag();
  // The change is made on the plug-in's own controller, as its editor would do, and not through
  // the host, so the flag can only be raised by the plug-in's report.
  auto ctl = (*p)->instance.any_controller();
  ASSERT_TRUE(ctl);
  ctl->set_parameter_normalised(ctl.get(), 1, 0.5);
  EXPECT_TRUE(host.take_latency_flag());
  // Taking the flag also clears it, so one change is seen once. The call before the change drops
  // whatever loading may have raised.
  EXPECT_FALSE(host.take_latency_flag());
  EXPECT_FALSE(host.take_params_flag());
  // This asks the processor itself: the new figure is there to be read, whereas the latency field
  // checked above was filled at load.
  EXPECT_EQ((*p)->processor->get_latency_samples((*p)->processor.get()), 2400u);
}

TEST(TryLoad, ArrangementFallbacks) {
  Vst3Home home;
  const auto misfits = home.install("cv_misfits");
  const auto gain = home.install("cv_gain");
  const auto dpf_latency = home.install("d_latency");
  Host host;
  struct Case {
    proto::InsertKind kind;
    std::uint64_t channels;
    std::uint64_t in, out;
  };
  const std::vector<Case> cases = {
      {vst3_kind(gain), 1, 1, 1},
      {vst3_kind(gain), 2, 2, 2},
      {vst3_kind(gain), 6, 2, 2},                     // anything but 1 asks for stereo first
      {vst3_kind(misfits, "Mono Only"), 2, 1, 1},     // stereo refused, mono taken
      {vst3_kind(misfits, "Stuck Stereo"), 1, 2, 2},  // refuses both, keeps what it has
      {vst3_kind(misfits, "Stuck Mono"), 2, 1, 1},
      {vst3_kind(dpf_latency), 2, 1, 1},
  };
  for (const auto& c : cases) {
    auto p = try_load(host, 0, c.kind, c.channels, 48000, std::nullopt, nullptr);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ((*p)->input_channels, c.in) << (*p)->name << " " << c.channels;
    EXPECT_EQ((*p)->output_channels, c.out) << (*p)->name << " " << c.channels;
    // The strip's own count is kept beside the bus counts, even where they differ: for 6 channels
    // on cv_gain the plugin has 2 in, 2 out and channels 6.
    EXPECT_EQ((*p)->channels, c.channels);
  }
}

TEST(TryLoad, GainAndLevels) {
  struct Case {
    float db, gain;
  };
  // The gain is 10^(dB/20), so -6 gives 10^-0.3 = 0.501187. At -90 and below it is zero instead of
  // the formula's 0.0000316, while -89.9 still follows the formula. The tolerance of 1e-6 is small
  // enough to tell these apart.
  const Case cases[] = {{-90, 0},        {-120, 0}, {-89.9f, 3.1989e-5f},
                        {-6, 0.501187f}, {0, 1},    {6, 1.995262f}};
  for (const auto& c : cases) EXPECT_NEAR(gain_of(c.db), c.gain, 1e-6) << c.db;

  Vst3Home home;
  Host host;
  proto::insert::Vst3 v;
  v.path = home.install("cv_gain");
  v.gain_db = -6;
  v.mix = 0.25f;
  v.off = true;
  auto p = try_load(host, 1, proto::InsertKind{v}, 2, 44100, std::nullopt, nullptr);
  ASSERT_TRUE(p) << p.error();
  EXPECT_NEAR((*p)->gain.target.load(), 0.501187f, 1e-5);
  // The position starts on the target, so a freshly loaded plugin doesn't slide to its gain from
  // some other value.
  EXPECT_EQ((*p)->gain.position, (*p)->gain.target.load());
  EXPECT_EQ((*p)->mix.target.load(), 0.25f);
  EXPECT_FALSE((*p)->active.load());
  EXPECT_EQ((*p)->rt.output_level, 0.0f);
  EXPECT_EQ((*p)->sample_rate, 44100);
  EXPECT_EQ((*p)->rt.context.sample_rate, 44100);
}

TEST(Settings, RoundTripsAndRestoreCases) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  const auto misfits = home.install("cv_misfits");
  Host host;
  // The component's stored value is half the output gain: 0.25 gives a factor of 0.5, and the
  // default of 0.5 gives 1.0. The factor column below thus tells whether the component's state was
  // really taken.
  const auto quarter = state_text("CVG1", 0.25f);
  const auto ui = state_text("CVC1", 3.0f);
  struct Case {
    const char* what;
    proto::InsertKind kind;
    std::optional<proto::StateBlob> settings;
    std::optional<std::string> refusal;  // a prefix
    std::optional<std::string> note;     // a prefix
    float factor;                        // the output's gain after loading
  };
  // The two halves fail differently. If the component's text is damaged or refused, the result is
  // a refusal and the plugin runs with its defaults, factor 1.0. If only the controller's is, the
  // result is a note and the component's settings stay in force, factor 0.5. In neither case does
  // the load itself fail.
  const std::vector<Case> cases = {
      {"no settings", vst3_kind(gain), std::nullopt, {}, {}, 1.0f},
      {"both texts", vst3_kind(gain), blob(quarter, ui), {}, {}, 0.5f},
      {"damaged component",
       vst3_kind(gain),
       blob("AA=A", ui),
       "the saved settings are damaged (",
       {},
       1.0f},
      {"damaged controller",
       vst3_kind(gain),
       blob(quarter, "AA=A"),
       {},
       "the saved settings are damaged (",
       0.5f},
      {"refused by the component",
       vst3_kind(gain),
       blob(state_text("XXXX", 0.25f), ""),
       "it refused its saved settings",
       {},
       1.0f},
      {"refused by the editor",
       vst3_kind(misfits, "Editor Refuses"),
       blob(quarter, ui),
       {},
       "its editor refused its saved settings",
       0.5f},
  };
  for (const auto& c : cases) {
    auto p = try_load(host, 0, c.kind, 2, 48000, c.settings, nullptr);
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    EXPECT_EQ((*p)->settings_refusal.has_value(), c.refusal.has_value()) << c.what;
    if (c.refusal && (*p)->settings_refusal) {
      // Searching backwards from position 0 can match only at the start, so this is a test for a
      // prefix. The rest of a "damaged" text is left open.
      EXPECT_EQ((*p)->settings_refusal->rfind(*c.refusal, 0), 0u) << *(*p)->settings_refusal;
    }
    EXPECT_EQ((*p)->settings_note.has_value(), c.note.has_value()) << c.what;
    if (c.note && (*p)->settings_note) {
      EXPECT_EQ((*p)->settings_note->rfind(*c.note, 0), 0u) << *(*p)->settings_note;
    }
    const auto out = process(**p, {{1.0f}, {1.0f}});
    EXPECT_FLOAT_EQ(out[0][0], c.factor) << c.what;
  }

  // CV Gain: what was restored is what is captured.
  auto p = try_load(host, 0, vst3_kind(gain), 2, 48000, blob(quarter, ui), nullptr);
  ASSERT_TRUE(p);
  auto s = Plugin::state((*p)->instance.component.get(), (*p)->instance.controller.get());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->component.text(), quarter);
  EXPECT_EQ(s->controller.text(), ui);

  // An empty component text: the controller's text is not restored either.
  p = try_load(host, 0, vst3_kind(gain), 2, 48000, blob("", ui), nullptr);
  ASSERT_TRUE(p);
  s = Plugin::state((*p)->instance.component.get(), (*p)->instance.controller.get());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->component.text(), state_text("CVG1", 0.5f));
  EXPECT_EQ(s->controller.text(), state_text("CVC1", 0.0f));

  // A component that gives nothing cannot be captured; one without its own controller
  // state gives an empty controller text.
  p = try_load(host, 0, vst3_kind(misfits, "Empty State"), 2, 48000, std::nullopt, nullptr);
  ASSERT_TRUE(p);
  s = Plugin::state((*p)->instance.component.get(), (*p)->instance.controller.get());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "it didn't give its settings");
  p = try_load(host, 0, vst3_kind(misfits, "Own Controller"), 2, 48000, std::nullopt, nullptr);
  ASSERT_TRUE(p);
  s = Plugin::state((*p)->instance.component.get(), (*p)->instance.controller.get());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->component.empty());
  EXPECT_TRUE(s->controller.empty());
}

TEST(Settings, DpfStatesRoundTrips) {
  Vst3Home home;
  const auto states = home.install("d_states");
  Host host;
  auto first = try_load(host, 0, vst3_kind(states), 2, 48000, std::nullopt, nullptr);
  ASSERT_TRUE(first) << first.error();
  auto a = Plugin::state((*first)->instance.component.get(), (*first)->instance.controller.get());
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->component.empty());

  auto second = try_load(host, 0, vst3_kind(states), 2, 48000, *a, nullptr);
  ASSERT_TRUE(second) << second.error();
  // The message dereferences an optional that is normally empty. That is allowed because the macro
  // evaluates it only when the check fails, which means that there is a value.
  EXPECT_FALSE((*second)->settings_refusal) << *(*second)->settings_refusal;
  EXPECT_FALSE((*second)->settings_note) << *(*second)->settings_note;
  auto b = Plugin::state((*second)->instance.component.get(), (*second)->instance.controller.get());
  ASSERT_TRUE(b) << b.error();
  // The second plugin was built from the first one's capture, so equal blobs show that nothing is
  // lost or altered on the way in and out.
  EXPECT_EQ(*b, *a);
}

TEST(TryLoad, AReloadKeepsARunningGlide) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  Host host;
  auto old = try_load(host, 0, vst3_kind(gain), 2, 48000, std::nullopt, nullptr);
  ASSERT_TRUE(old);
  (*old)->glide->generation = 4;
  (*old)->glide->count = 2;
  (*old)->mirrored_generation = 3;
  // The old plugin is passed in and stays alive. Its glide is at generation 4 and the controller
  // has seen 3, so the glide is still under way.
  auto reload = try_load(host, 0, vst3_kind(gain), 2, 48000, std::nullopt, old->get());
  ASSERT_TRUE(reload);
  // These are pointers: the reloaded plugin shares the very same glide object and doesn't get a
  // copy of its values.
  EXPECT_EQ((*reload)->glide, (*old)->glide);

  (*old)->mirrored_generation = 4;  // the controller already shows it: a fresh glide
  reload = try_load(host, 0, vst3_kind(gain), 2, 48000, std::nullopt, old->get());
  ASSERT_TRUE(reload);
  EXPECT_NE((*reload)->glide, (*old)->glide);
}

TEST(Teardown, PluginAndInstanceGoInOrder) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  Host host;
  auto p = try_load(host, 0, vst3_kind(gain), 2, 48000, std::nullopt, nullptr);
  ASSERT_TRUE(p) << p.error();
  // The test plug-in notes the calls it gets; its code is the host's, opened again.
  auto code = platform::bundle::open(gain);
  // Opening a binary that is already loaded gives the same code and the same static data, so the
  // log read here is the one the host's plugin writes to.
  ASSERT_TRUE(code);
  auto events = reinterpret_cast<const char* (*)()>(platform::bundle::symbol(*code, "cv_events"));
  auto clear = reinterpret_cast<void (*)()>(platform::bundle::symbol(*code, "cv_events_clear"));
  ASSERT_TRUE(events && clear);
  // Both connections are made before activation, and activation comes before processing starts.
  EXPECT_EQ(std::string(events()), "connect:comp connect:ctl active:1 processing:1 ");
  clear();
  // This destroys the plugin alone. The Host and the handle opened above keep the code loaded, so
  // the log can still be read afterwards.
  p->reset();
  // Teardown mirrors the start: processing stops before deactivation, the connections are cut
  // before either side is terminated, and both are terminated before the first is freed. The
  // controller goes ahead of the component in both of the last steps.
  EXPECT_EQ(std::string(events()),
            "processing:0 active:0 disconnect:comp disconnect:ctl terminate:ctl terminate:comp "
            "free:ctl free:comp ");
}

// The crash fixtures crash where they say, and only there: in a child of the test.
TEST(Fixtures, CrashWhereTheySay) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // A sanitizer in this process catches the fault in the forked child and exits with its own
  // status instead of the signal.
  GTEST_SKIP() << "crashes end by signal only in builds without a sanitizer";
#endif
  Vst3Home home;
  const auto crash = home.install("cv_crash");
  struct Case {
    std::string name;
    bool with_settings, process;
    bool crashes;
  };
  // The rows without a crash matter as much as the others: "CV Crash" loads unharmed and falls
  // only when it processes, and "CV Crash Restore" processes unharmed and falls only when settings
  // are restored.
  const Case cases[] = {
      {"CV Crash", false, false, false},
      {"CV Crash", false, true, true},
      {"CV Crash Restore", false, true, false},
      {"CV Crash Restore", true, false, true},
  };
  for (const auto& c : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child makes its own Host after the fork, so the parent never loads the crashing code.
      Host host;
      std::optional<proto::StateBlob> settings;
      if (c.with_settings) settings = blob(state_text("CVG1", 0.5f), "");
      auto p = try_load(host, 0, vst3_kind(crash, c.name), 2, 48000, settings, nullptr);
      // A status of its own keeps a refused load from passing as a clean run. _exit ends the child
      // without destructors or exit handlers, so it neither tears down its copy of the test's
      // objects nor runs on into the remaining tests.
      if (!p) ::_exit(3);
      if (c.process) process(**p, {{1.0f}, {1.0f}});
      ::_exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WIFSIGNALED(st), c.crashes) << c.name << " " << c.process;
    if (!c.crashes) {
      // A signal-free end isn't enough: the status must be 0, which rules out the child's 3.
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.name;
    }
  }
}

TEST(PathRule, AsOneTable) {
  Vst3Home home;
  api::client::test::TempFolder outside;
  const auto gain = home.install("cv_gain");
  home.install("cv_gain", "sub/deeper/nested.vst3");
  home.install("cv_gain", "UPPER.VST3");
  // A bundle elsewhere, linked into the folder.
  fs::copy(fs::path(CV_VST3_DIR) / "cv_gain.vst3", outside.path() / "elsewhere.vst3",
           fs::copy_options::recursive);
  fs::create_directory_symlink(outside.path() / "elsewhere.vst3", home.folder() / "linked.vst3");
  // A bundle in the folder whose code is a link out of it.
  const auto sneaky = home.install("cv_gain", "sneaky.vst3");
  const auto sneaky_so = platform::bundle::binary_path(sneaky);
  // The real binary has to go first, because create_symlink fails on a name that exists.
  fs::remove(sneaky_so);
  fs::create_symlink(
      outside.path() / "elsewhere.vst3/Contents" / platform::bundle::arch_folder() / "cv_gain.so",
      sneaky_so);
  // exists follows links, so this shows that the link's target is there, and the refusal below
  // can't be blamed on a dangling link.
  ASSERT_TRUE(fs::exists(sneaky_so));
  // Code linked within its own bundle stays allowed.
  const auto inner = home.install("cv_gain", "inner.vst3");
  const auto inner_so = platform::bundle::binary_path(inner);
  fs::rename(inner_so, fs::path(inner) / "Contents/real.so");
  // The target is relative to the folder that holds the link, so one step up from the architecture
  // folder lands in Contents, where the binary was just moved.
  fs::create_symlink("../real.so", inner_so);

  const std::string outside_text = "only plugins in the VST3 folders load";
  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  };
  // The first row leads back to the very bundle that the last row accepts, so the spelling of the
  // path counts as well as the place it resolves to. Upper-case endings and relative paths are
  // refused too, while subfolders of any depth shown here are accepted.
  const std::vector<Case> cases = {
      {home.folder().string() + "/../.vst3/cv_gain.vst3", outside_text},
      {home.folder().string() + "/UPPER.VST3", outside_text},
      {".vst3/cv_gain.vst3", outside_text},
      {(outside.path() / "elsewhere.vst3").string(), outside_text},
      {(home.folder() / "linked.vst3").string(), outside_text},
      {sneaky, outside_text},
      {home.folder().string() + "/.vst3", outside_text},  // no name before the dot
      {"", outside_text},
      {home.folder().string() + "/sub/deeper/nested.vst3", std::nullopt},
      {inner, std::nullopt},
      {gain, std::nullopt},
  };
  Host host;
  for (const auto& c : cases) {
    auto p = try_load(host, 0, vst3_kind(c.path), 2, 48000, std::nullopt, nullptr);
    EXPECT_EQ(p.has_value(), !c.refusal) << c.path << (p ? "" : ": " + p.error());
    if (c.refusal && !p) {
      EXPECT_EQ(p.error(), *c.refusal) << c.path;
    }
  }
}

TEST(PathRule, AVst3FolderThatIsALinkStillLoads) {
  api::client::test::TempFolder real_place;
  api::client::test::TempFolder home_dir;
  api::client::test::EnvGuard env;
  // HOME must point to the new folder before the load, since the VST3 folder is looked for under
  // it.
  env.set("HOME", home_dir.path().string());
  fs::copy(fs::path(CV_VST3_DIR) / "cv_gain.vst3", real_place.path() / "cv_gain.vst3",
           fs::copy_options::recursive);
  // Here the VST3 folder itself is the link, unlike the linked bundle in the table above. A check
  // that compared the bundle's resolved path with the unresolved folder would refuse everything in
  // it.
  fs::create_directory_symlink(real_place.path(), home_dir.path() / ".vst3");
  Host host;
  auto p = try_load(host, 0, vst3_kind((home_dir.path() / ".vst3/cv_gain.vst3").string()), 2, 48000,
                    std::nullopt, nullptr);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)->name, "CV Gain");
}

}  // namespace
}  // namespace plugin_host::vst3
