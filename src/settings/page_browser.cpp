// The browser build's settings: the page's local storage in place of the file and the saver
// thread.
#include <emscripten/emscripten.h>

#include <cstdlib>

#include "src/settings/page.hpp"
#include "src/settings/saver.hpp"

namespace settings {

namespace {

// clang-format off
EM_JS(char*, cv_storage_get, (const char* key), {
  let v = null;
  try {
    v = window.localStorage.getItem(UTF8ToString(key));
  } catch (e) {
  }
  if (v === null) return 0;
  const n = lengthBytesUTF8(v) + 1;
  const p = _malloc(n);
  stringToUTF8(v, p, n);
  return p;
});
// clang-format on

// clang-format off
EM_JS(int, cv_storage_set, (const char* key, const char* value, int size), {
  try {
    window.localStorage.setItem(UTF8ToString(key), UTF8ToString(value, size));
    return 1;
  } catch (e) {
    return 0;
  }
});
// clang-format on

class LocalStorage final : public page::Storage {
 public:
  std::optional<std::string> get(std::string_view key) override {
    char* v = cv_storage_get(std::string(key).c_str());
    if (!v) return std::nullopt;
    std::string out(v);
    std::free(v);
    return out;
  }
  bool set(std::string_view key, const std::string& value) override {
    return cv_storage_set(std::string(key).c_str(), value.data(), static_cast<int>(value.size())) !=
           0;
  }
};

page::Saver& page_saver() {
  static page::Saver saver(std::make_shared<LocalStorage>());
  return saver;
}

}  // namespace

std::optional<std::filesystem::path> Settings::file() {
  return std::nullopt;
}

Settings Settings::load() {
  LocalStorage st;
  return page::load(st);
}

void Settings::save() const {
  LocalStorage st;
  if (auto text = to_text(*this)) st.set(page::kKey, *text);
}

void save_soon(const Settings& s) {
  page_saver().save_soon(s);
}

bool flush(std::chrono::milliseconds) {
  return true;  // the page writes at once when its timer fires; nothing waits on a thread
}

}  // namespace settings
