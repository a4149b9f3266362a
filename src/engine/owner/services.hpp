#pragma once
// The owner's part for the recorder, the take player and the plug-in scan: each service lives
// on a thread of its own and reaches the owner through the inbox; this part hands it its
// commands, its reports, its tick steps and its meter rows.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/engine/owner/core.hpp"
#include "src/engine/owner/part.hpp"
#include "src/engine/play/reader.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/engine/scan/scanner.hpp"

namespace proto {
struct Meters;
}

namespace engine {

namespace record {
class Port;
}
namespace play {
class Port;
}

class ServicesPart final : public Part {
 public:
  explicit ServicesPart(OwnerCore& h);
  ~ServicesPart() override;

  void start_recorder();
  void make_player();
  void start_scan();
  // The Intel plug-in setting changed: the list shows what the scan can load now.
  void scan_settings_changed();
  void marker(std::string label);
  void meters(proto::Meters& frame);
  // At shut-down: the recorder ends its take.
  void leave();

  bool request(Req& req) override;
  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;
  void tick(TickStep step) override;

 private:
  std::filesystem::path config_dir() const;
  scan::IntelHost scan_intel() const;
  void recorder_report(record::RecReport report);
  void player_report(play::Report report);
  void scan_report(scan::Report report);
  void player_tick();
  void recorder_tick();

  OwnerCore& h_;
  std::unique_ptr<record::Port> recorder_;
  std::unique_ptr<play::Port> player_;
  scan::Scanner scanner_;
};

}  // namespace engine
