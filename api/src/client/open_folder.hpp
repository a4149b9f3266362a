#pragma once
// Showing a folder of the configuration folder in the desktop's file manager.

#include <string_view>

namespace api::client {

// Creates the subfolder when missing and opens it with xdg-open on a detached thread; the
// caller returns at once. A failed start is logged.
void open_config_folder(std::string_view subfolder);

}  // namespace api::client
