#pragma once
// The plug-in scan: finds every VST3 bundle in the VST3 folders, takes what it can from the
// plug-in list file and asks a short-lived scanner child about every other bundle, one child
// at a time, so a bundle that crashes or hangs while loading harms only its child.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "src/proto/records/strip/plugin_list.hpp"

namespace engine::scan {

// What runs for a bundle that holds only the other CPU's code: the foreign-architecture
// host's command line (the emulator, its arguments and the host's file), or the owner's reason
// why there is none (that text becomes the bundle's error and no child starts).
struct HostCommand {
  std::vector<std::string> argv;
  bool operator==(const HostCommand&) const = default;
};
using IntelHost = std::variant<HostCommand, std::string>;

// One report to the owner: early (`scanning` true, only the bundles taken from the file) or
// final (`scanning` false, every bundle in order).
struct Report {
  bool scanning = false;
  std::vector<proto::ScannedBundle> bundles;
  // The scan thread ended by a fault of ours: `bundles` is no result, the owner keeps its list.
  bool failed = false;
  bool operator==(const Report&) const = default;
};
// Where reports go; the owner wraps them into its request. Called on the scan's thread.
using Post = std::function<void(Report)>;

inline constexpr std::chrono::milliseconds kDeadline{30000};
inline constexpr const char* kListFile = "plugins.txt";

// The running executable, recorded when the process starts: after an upgrade in place the
// link in /proc names the old file "(deleted)". Empty when the system did not tell.
const std::string& own_program();

// Everything one scan needs besides the place to post to.
struct Inputs {
  std::filesystem::path file;  // the plug-in list file
  bool rescan = false;         // ask every bundle; the file is not read
  std::vector<std::filesystem::path> folders;
  IntelHost intel = std::string();
  // The scanner children's program for bundles of this CPU; empty makes every start fail.
  std::string program = own_program();
  // From a child's start until it is killed; 30 s but for tests.
  std::chrono::milliseconds deadline = kDeadline;
};

// Appends the bundles in `folder` and up to `depth` folder levels below it: entries whose
// extension is exactly "vst3" (file, folder or link alike, not looked into). A folder that
// cannot be listed adds nothing.
void bundles(const std::filesystem::path& folder, int depth,
             std::vector<std::filesystem::path>& out);

// Sorts by path component by component, each compared as bytes: the order of all reports.
void sort_bundles(std::vector<std::filesystem::path>& list);

// Seconds since the epoch: the latest modification time of the bundle, its
// `Contents/Info.plist`, each `Contents/<arch>-linux` folder and the code inside it (a binary
// replaced in place changes no folder's time). Parts that cannot be read count 0.
std::uint64_t mtime(const std::filesystem::path& bundle);

// The bundle's path as text, ill-formed UTF-8 replaced by U+FFFD.
std::string key_of(const std::filesystem::path& bundle);

// One scan on the calling thread: may post the early report, rewrites the list file and
// gives every bundle's result in order. It does not post the final report.
std::vector<proto::ScannedBundle> scan_with(const Inputs& inputs, const Post& post);

// Starts a detached thread that runs `scan_with` over `folders()` with the list file in
// `config` and posts the final report. Fails with the system's text when no thread starts;
// nothing is posted then.
tl::expected<void, std::string> spawn(const std::filesystem::path& config, bool rescan,
                                      IntelHost intel, Post post,
                                      std::string program = own_program(),
                                      std::chrono::milliseconds deadline = kDeadline);

}  // namespace engine::scan
