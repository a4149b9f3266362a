#pragma once
// The page's WebSocket to the web role's relay at ws://<page host>/ws, for the engine link.

#include "src/ui/connection/web_link.hpp"

namespace ui::web_remote {

// Opens one socket per call; events reach the link on the UI loop's next turn.
connection::web::OpenSocket page_socket();

// The address of the relay beside the page that loaded this program.
std::string relay_url();

}  // namespace ui::web_remote
