#pragma once
// A small base for the host's own test plug-ins, on travesty: every bundle lists its classes
// as `ClassDesc`s and this base makes the factory, component, processor and controller from them.

#include <cstdint>

namespace cvtest {

inline constexpr int kMaxParams = 10000;

// The choice parameters and program list of classes with `programs`, by parameter id.
namespace prog {
inline constexpr int kProgram = 5;      // program change, 99 steps: the program list's names
inline constexpr int kBank = 6;         // 40 steps, "1" to "41", no units
inline constexpr int kPreset = 7;       // "Preset", 40 steps, "1" to "41", no units
inline constexpr int kPresetUnits = 8;  // the same with units
inline constexpr int kPresetNamed = 9;  // with units, its steps named
inline constexpr int kCutoff = 10;      // 100 steps, texts in Hz and kHz
inline constexpr int kPatch = 11;       // program change with 200 steps
inline constexpr int kCount = 100;      // programs in the list
// A program sets these two: the program's share of the list and its complement.
inline constexpr int kFirstSet = 20, kSecondSet = 21;
}  // namespace prog

enum class Ctl : std::uint8_t {
  Separate,  // a controller class of its own, connected through connection points
  Same,      // the component is its own controller
  None,      // no controller at all
};

struct ClassDesc {
  const char* name;
  const char* subcategories = "Fx";
  const char* category = "Audio Module Class";
  Ctl controller = Ctl::Separate;
  std::uint32_t latency = 0;   // reported latency samples
  bool latency_param = false;  // parameter 1 sets the latency (0..1 → 0..4800 samples)
  bool mono_only = false;      // takes only mono, and starts mono
  bool refuse_arrangements = false;
  std::uint32_t start_channels = 2;  // bus 0's arrangement before any change
  // Refusals, one per step of loading.
  bool no_component = false;
  bool no_initialize = false;
  bool no_processor = false;
  bool no_float = false;
  bool no_input = false;
  bool setup_refused = false;
  bool activate_refused = false;
  bool empty_state = false;
  bool controller_refuses_state = false;
  // Faults for the processes that host plug-ins.
  bool crash_in_process = false;
  bool crash_on_restore = false;
  std::uint32_t crash_after_frames = 0;  // above 0: plays this many frames, then crashes
  bool hang_in_process = false;
  bool hang_on_activate = false;
  float slow_share = 0;  // spins this share of each chunk's duration
  bool nan_output = false;  // every other output sample is not a number
  bool refuse_settings = false;  // the component takes no saved settings, not even its own
  // Parameters beyond the gain: with `params` above 0 the controller lists ids 0 to
  // params - 1 (at most kMaxParams; 0 is the gain), all automatable except the ones named
  // here.
  int params = 0;
  int listed_every = 0;  // above 1: only every n-th parameter is visible, the others hidden
  bool huge_state = false;  // parameter 1 adds up to 20 MiB to the component's settings
  int stepped_id = -1;  // 4 steps
  int hidden_id = -1;
  int bypass_id = -1;
  int read_only_id = -1;
  // Parameters 5 to 11 are the ones of `prog` above; choosing a program sets parameters
  // 20 and 21 and tells the host through restartComponent(kParamValuesChanged).
  bool programs = false;
};

// What an editor view may do with the controller it came from.
struct ViewHost {
  void* controller;  // the controller interface; a view keeps it alive with a reference
  void (*edit)(void* controller, std::uint32_t id, double value);  // sets it, tells the host
  double (*value)(void* controller, std::uint32_t id);
};

}  // namespace cvtest

// Bundles with an editor define it (an IPlugView, one reference for the caller); in the
// others it stays undefined and controllers have no view.
extern void* cv_make_view(const cvtest::ClassDesc& desc, const cvtest::ViewHost& host)
    __attribute__((weak));

// Every bundle defines these.
extern const cvtest::ClassDesc cv_classes[];
extern const int cv_class_count;
// Called from ModuleEntry before anything else; bundles that misbehave on entry define it.
extern bool cv_on_entry();
