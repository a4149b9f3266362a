#pragma once
// The settings of the browser build: the same record and rules as the desktop's file, kept in
// the page's local storage under "cv-settings". An unreadable record is set aside under
// "cv-settings.bad" and the defaults used; a change is written 200 ms after the last one.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/settings/settings.hpp"
#include "src/uikit/task/loop.hpp"

namespace settings::page {

inline constexpr std::string_view kKey = "cv-settings";
inline constexpr std::string_view kBadKey = "cv-settings.bad";
inline constexpr std::chrono::milliseconds kSaveAfter{200};

// The page's storage; the browser's localStorage in the page, a map in tests.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> get(std::string_view key) = 0;
  // False when the page refused (storage full or off).
  virtual bool set(std::string_view key, const std::string& value) = 0;
};

Settings load(Storage& storage);

// Writes the newest record once no change came for kSaveAfter, on the UI loop.
class Saver {
 public:
  explicit Saver(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
  ~Saver();
  void save_soon(const Settings& s);

 private:
  std::shared_ptr<Storage> storage_;
  std::optional<Settings> pending_;
  std::optional<ui::task::TimerId> timer_;
};

}  // namespace settings::page
