/*
 * Turns a bundle path into code loaded in this process. open resolves the folder first, derives
 * the binary's name from the result, resolves that too and passes it to dlopen; symbol then
 * searches through the handle in the returned Code.
 */
#include "platform/bundle/bundle.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

namespace platform::bundle {

namespace fs = std::filesystem;

std::string_view arch_folder() {
#if defined(__aarch64__)
  return "aarch64-linux";
#else
  return "x86_64-linux";
#endif
}

fs::path binary_path(const fs::path& bundle) {
  fs::path b = bundle;
  if (!b.has_filename()) b = b.parent_path();  // a trailing "/"
  // ".so" is appended to the stem, not swapped for an extension, so "a.b.vst3" gives "a.b.so".
  return b / "Contents" / arch_folder() / (b.stem().string() + ".so");
}

namespace {

std::optional<fs::path> real(const fs::path& p) {
  std::unique_ptr<char, decltype(&::free)> r(::realpath(p.c_str(), nullptr), &::free);
  if (!r) return std::nullopt;
  return fs::path(r.get());
}

}  // namespace

tl::expected<Code, Error> open(std::string_view path) {
  // The system calls stop at a NUL, so "/tmp/a\0b.vst3" would otherwise be looked up as "/tmp/a".
  if (path.empty() || path.find('\0') != std::string_view::npos)
    return tl::unexpected(Error{Fault::NotAPath, {}});
  const fs::path given(path);
  struct stat st {};
  if (::stat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return tl::unexpected(Error{Fault::NotABundle, {}});
  auto bundle = real(given);
  if (!bundle) return tl::unexpected(Error{Fault::NotABundle, {}});
  // Named from the resolved folder: a link "link.vst3" to "Fix.vst3" must lead to "Fix.so", not
  // "link.so".
  const fs::path named = binary_path(*bundle);
  auto binary = real(named);
  if (!binary || ::stat(binary->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return tl::unexpected(Error{Fault::BinaryDidNotLoad, "no regular file " + named.string()});
  ::dlerror();
  void* handle = ::dlopen(binary->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return tl::unexpected(Error{Fault::BinaryDidNotLoad, why ? why : "dlopen failed"});
  }
  return Code{handle, std::move(*bundle), std::move(*binary)};
}

void* symbol(const Code& code, const char* name) {
  // dlsym can take a null handle as RTLD_DEFAULT and search the whole process, so an empty Code
  // stops here.
  if (!code.handle) return nullptr;
  return ::dlsym(code.handle, name);
}

}  // namespace platform::bundle
