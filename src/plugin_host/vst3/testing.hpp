#pragma once
// Test helpers: a temporary HOME whose `.vst3` folder holds copies of the test bundles, and
// one processing call of a loaded plug-in.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/plugin_host/vst3/params.hpp"
#include "src/plugin_host/vst3/vst3.hpp"

namespace plugin_host::vst3::testing {

class Vst3Home {
 public:
  Vst3Home() {
    env_.set("HOME", tmp_.path().string());
    std::filesystem::create_directories(folder());
  }
  std::filesystem::path home() const { return tmp_.path(); }
  std::filesystem::path folder() const { return tmp_.path() / ".vst3"; }
  // Copies the built bundle into the folder (or `to`, relative to the folder); gives its path.
  std::string install(const std::string& name, const std::string& to = {}) const {
    const auto dest = folder() / (to.empty() ? name + ".vst3" : to);
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy(std::filesystem::path(CV_VST3_DIR) / (name + ".vst3"), dest,
                          std::filesystem::copy_options::recursive);
    // The code is named after the bundle.
    const auto was =
        platform::bundle::binary_path(std::filesystem::path(CV_VST3_DIR) / (name + ".vst3"));
    const auto now = platform::bundle::binary_path(dest);
    if (was.filename() != now.filename())
      std::filesystem::rename(now.parent_path() / was.filename(), now);
    return dest.string();
  }

 private:
  api::client::test::TempFolder tmp_;
  api::client::test::EnvGuard env_;
};

inline proto::InsertKind vst3_kind(std::string path, std::optional<std::string> name = std::nullopt,
                                   float gain_db = 0) {
  proto::insert::Vst3 v;
  v.path = std::move(path);
  v.name = std::move(name);
  v.gain_db = gain_db;
  return proto::InsertKind{v};
}

// Runs one block through the plug-in's bus 0: `in` has one list per input channel.
inline std::vector<std::vector<float>> process(Plugin& p,
                                               const std::vector<std::vector<float>>& in) {
  const auto frames = static_cast<int32_t>(in.at(0).size());
  for (std::size_t c = 0; c < p.input_channels; ++c)
    std::copy(in.at(c).begin(), in.at(c).end(), p.rt.in_channels[c]);
  v3_process_data d{};
  d.process_mode = V3_REALTIME;
  d.symbolic_sample_size = V3_SAMPLE_32;
  d.nframes = frames;
  d.num_input_buses = static_cast<int32_t>(p.rt.inputs.size());
  d.num_output_buses = static_cast<int32_t>(p.rt.outputs.size());
  d.inputs = p.rt.inputs.data();
  d.outputs = p.rt.outputs.data();
  d.input_params = p.changes->iface();
  d.ctx = &p.rt.context;
  EXPECT_EQ(p.processor->process(p.processor.get(), &d), kResultOk);
  played(p);
  std::vector<std::vector<float>> out;
  for (std::size_t c = 0; c < p.output_channels; ++c)
    out.emplace_back(p.rt.out_channels[c], p.rt.out_channels[c] + frames);
  return out;
}

}  // namespace plugin_host::vst3::testing
