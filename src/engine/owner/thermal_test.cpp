// The thermal verdict from a made-up tree of kernel thermal zones.

#include "src/engine/owner/thermal.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace engine {
namespace {

namespace fs = std::filesystem;

struct Zones {
  fs::path root;
  Zones() {
    std::string pattern = (fs::temp_directory_path() / "cv-thermal-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Zones() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A zone at `temp_c` with its trip points (type, °C).
  void zone(int n, double temp_c, std::vector<std::pair<std::string, int>> trips) {
    const fs::path z = root / ("thermal_zone" + std::to_string(n));
    fs::create_directories(z);
    std::ofstream(z / "temp") << static_cast<long>(temp_c * 1000) << "\n";
    for (std::size_t i = 0; i < trips.size(); ++i) {
      std::ofstream(z / ("trip_point_" + std::to_string(i) + "_type")) << trips[i].first << "\n";
      std::ofstream(z / ("trip_point_" + std::to_string(i) + "_temp"))
          << trips[i].second * 1000 << "\n";
    }
  }
};

TEST(Thermal, VerdictFromTripPoints) {
  using T = proto::Thermal;
  const std::vector<std::pair<std::string, int>> trips = {
      {"passive", 90}, {"hot", 100}, {"critical", 105}, {"active", 50}};
  struct Case {
    double temp;
    T want;
  };
  for (const auto& c : std::vector<Case>{{40, T::Nominal},  // an active (fan) trip is no alarm
                                         {79.9, T::Nominal},
                                         {80, T::Fair},
                                         {90, T::Serious},
                                         {100, T::Critical}}) {
    Zones z;
    z.zone(0, c.temp, trips);
    EXPECT_EQ(read_thermal(z.root), c.want) << c.temp;
  }
  // The hottest zone decides; a zone without trip points is nominal; no zones, unknown.
  Zones z;
  EXPECT_EQ(read_thermal(z.root), T::Unknown);
  z.zone(0, 30, {});
  EXPECT_EQ(read_thermal(z.root), T::Nominal);
  z.zone(1, 95, trips);
  EXPECT_EQ(read_thermal(z.root), T::Serious);
  EXPECT_EQ(read_thermal(z.root / "missing"), T::Unknown);
}

}  // namespace
}  // namespace engine
