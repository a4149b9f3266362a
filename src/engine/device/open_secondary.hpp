#pragma once
// Opening one follower on the follower-open thread. It lives beside the configuration choice
// it needs; its records are the stream side's (src/engine/audio/follower.hpp).

#include <filesystem>

#include "src/engine/audio/follower.hpp"

namespace engine::audio {

// Opens one follower by its id's first five bytes: "link:" a link, "aoip:" a network
// endpoint, "asio:" a device under the driver lock, anything else a device by id. Streams are
// playing on success; nothing is left open on failure. `time` is the audio epoch the streams
// and their shared state read.
Result<SecStream> open_secondary(const SecRequest& request, const Time& time = Time::process());

// Where a link's running Auto leeways are written ("link-leeway" in the configuration
// folder); empty: not written.
void set_link_leeway_file(std::filesystem::path path);

}  // namespace engine::audio
