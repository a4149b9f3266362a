#include "src/engine/audio/stream.hpp"

#include "platform/audio/promote.hpp"

namespace engine::audio {

Result<std::shared_ptr<audio_io::Device>> find_device(std::string_view id) {
  return audio_io::find_device(id);
}

std::unique_ptr<pool::Pool> new_pool(std::string_view name, std::size_t workers,
                                     std::uint32_t frames, std::uint32_t rate,
                                     const rt::Clock& clock) {
  if (workers == 0) return nullptr;
  (void)name;  // Linux has no device workgroups to join.
  pool::Setup setup = [frames, rate](std::size_t) -> std::shared_ptr<void> {
    const bool promoted = audio_io::promote_thread(frames, rate);
    audio_log().info("engine worker up rt={} workgroup=false", promoted);
    return nullptr;
  };
  return std::make_unique<pool::Pool>(workers, std::move(setup),
                                      pool::scratch_of<plan::Scratch>(), clock);
}

std::unique_ptr<pool::Pool> new_pool_in(const rt::Workgroup& group, std::string_view name,
                                        std::size_t workers, const rt::Clock& clock,
                                        std::function<void(std::size_t, rt::Joined)> joined) {
  if (workers == 0) return nullptr;
  pool::Setup setup = [group, device = std::string(name),
                       joined = std::move(joined)](std::size_t w) -> std::shared_ptr<void> {
    const rt::Joined j = group.join();
    audio_log().info("engine worker up device={} workgroup=true policy={} cpus={}", device,
                     j.policy, j.cpus);
    if (joined) joined(w, j);
    return nullptr;
  };
  return std::make_unique<pool::Pool>(workers, std::move(setup),
                                      pool::scratch_of<plan::Scratch>(), clock);
}

}  // namespace engine::audio
