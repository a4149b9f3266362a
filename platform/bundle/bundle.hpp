#pragma once
// A VST3 bundle's code on Linux: the folder `Name.vst3` holds `Contents/<arch>-linux/Name.so`.
// Its code is opened with dlopen by its canonical path and never closed: plug-ins keep
// threads and static objects that outlive any release we could order.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform::bundle {

// The folder inside `Contents` that holds code for this build's CPU.
std::string_view arch_folder();

// `bundle/Contents/<arch>-linux/<stem>.so`, where stem is the bundle's name without ".vst3".
std::filesystem::path binary_path(const std::filesystem::path& bundle);

enum class Fault {
  NotAPath,          // empty, or holds a NUL
  NotABundle,        // not a directory
  BinaryDidNotLoad,  // no binary, not a regular file, or dlopen refused it
};

struct Error {
  Fault fault;
  std::string detail;  // for logs: what was missing, or dlopen's text
};

struct Code {
  void* handle = nullptr;        // from dlopen; never closed
  std::filesystem::path bundle;  // canonical bundle folder
  std::filesystem::path binary;  // canonical path given to dlopen
};

// Opens the bundle's code with RTLD_NOW | RTLD_LOCAL. Opening the same code again gives the
// same handle.
tl::expected<Code, Error> open(std::string_view path);

// The named exported function or object, or null.
void* symbol(const Code& code, const char* name);

}  // namespace platform::bundle
