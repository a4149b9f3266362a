#pragma once
// Named POSIX shared memory of one fixed-size record. The creator (the engine) owns the name
// and unlinks it when its handle goes; an opener (a host) only maps it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "src/serde/result.hpp"

namespace shm {

using serde::Result;

// One mapping of `size` bytes; the untyped core of Shm<T>.
class Mapping {
 public:
  static Result<Mapping> open(std::string_view name, std::size_t size, bool create);
  Mapping(Mapping&& o) noexcept
      : base_(std::exchange(o.base_, nullptr)), size_(o.size_), name_(std::move(o.name_)) {
    o.name_.reset();
  }
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  void* base() const { return base_; }
  std::size_t size() const { return size_; }
  // Present only in the creator's handle.
  const std::optional<std::string>& name() const { return name_; }

 private:
  Mapping(void* base, std::size_t size, std::optional<std::string> name)
      : base_(base), size_(size), name_(std::move(name)) {}
  void release();
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::optional<std::string> name_;
};

template <class T>
class Shm {
 public:
  // create = true makes a new object that must not exist yet; false opens an existing one,
  // which must be at least as large as T.
  static Result<Shm> open(std::string_view name, bool create) {
    auto m = Mapping::open(name, sizeof(T), create);
    if (!m) return tl::unexpected(std::move(m.error()));
    return Shm(std::move(*m));
  }
  T& get() const { return *static_cast<T*>(map_.base()); }
  T* operator->() const { return &get(); }
  const std::optional<std::string>& name() const { return map_.name(); }

 private:
  explicit Shm(Mapping m) : map_(std::move(m)) {}
  Mapping map_;
};

// Unlinks the "/cv-<pid>-…" objects in `dir` (the shared-memory folder) whose pid names no
// running process, so that a reused pid never meets the segments of a killed engine. Gives
// the names it removed. Other names, live pids and "/cv-bench-…" objects are left alone.
std::vector<std::string> sweep_stale(const std::string& dir = "/dev/shm");

// The pid in a name of the form "cv-<pid>-…" (without the leading slash); none otherwise.
std::optional<long> pid_of_name(std::string_view file_name);

}  // namespace shm
