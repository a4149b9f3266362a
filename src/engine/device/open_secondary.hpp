#pragma once
// Opening one follower on the follower-open thread. It lives beside the configuration choice
// it needs; its records are the stream side's (src/engine/audio/follower.hpp).

#include <filesystem>

#include "src/engine/audio/follower.hpp"
#include "src/engine/tess/kept.hpp"

namespace engine::audio {

// Opens one follower by its id's first five bytes: "link:" a link, "aoip:" a network
// endpoint, "asio:" a device under the driver lock, anything else a device by id. Streams are
// playing on success; nothing is left open on failure. `time` is the audio epoch the streams
// and their shared state read.
Result<SecStream> open_secondary(const SecRequest& request, const Time& time = Time::process());

// Where a link's running Auto leeways are written ("link-leeway.txt" in the configuration
// folder); empty: not written. Links opened afterwards keep their leeways in a fresh list.
void set_link_leeway_file(std::filesystem::path path);

// The Auto leeways links keep for a crash respawn (the owner starts and forgets them).
tess::Kept& link_kept();

}  // namespace engine::audio
