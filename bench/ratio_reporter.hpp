#pragma once
// The benchmarks' one reporter: prints the runs as usual, keeps each iteration run's figures
// by name, and once every run is printed hands them to the program's lines, which set a figure
// against its reference measured in the same run.

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace ratios {

// Mean times per iteration in each run's own time unit, and counters, by benchmark name.
struct Figures {
  std::map<std::string, double> real;
  std::map<std::string, double> cpu;
  std::map<std::string, std::map<std::string, double>> counters;

  bool has(const std::string& name) const { return real.count(name) != 0; }
  // One counter of every run that has it, by name.
  std::map<std::string, double> counter(const std::string& key) const {
    std::map<std::string, double> out;
    for (const auto& [name, values] : counters)
      if (const auto it = values.find(key); it != values.end()) out[name] = it->second;
    return out;
  }
};

class Reporter : public ::benchmark::ConsoleReporter {
 public:
  using Lines = std::function<void(Figures&)>;
  // A program that keeps more of a run than Figures does (a fastest repetition, say).
  using Keep = std::function<void(const Run&)>;

  explicit Reporter(Lines lines, Keep keep = {})
      : lines_(std::move(lines)), keep_(std::move(keep)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      figures_.real[name] = run.GetAdjustedRealTime();
      figures_.cpu[name] = run.GetAdjustedCPUTime();
      auto& counters = figures_.counters[name];
      for (const auto& [key, counter] : run.counters) counters[key] = counter.value;
      if (keep_) keep_(run);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (lines_) lines_(figures_);
  }

 private:
  Figures figures_;
  Lines lines_;
  Keep keep_;
};

// "<a> is N x as fast as <b>", by real time, when both ran and `a` took any.
inline void as_fast(const Figures& f, const std::string& a, const std::string& b) {
  if (!f.has(a) || !f.has(b) || f.real.at(a) == 0) return;
  std::printf("%s is %.2f x as fast as %s\n", a.c_str(), f.real.at(b) / f.real.at(a), b.c_str());
}

// "<a> takes N x the time of <b>", by real time, when both ran and `b` took any.
inline void takes(const Figures& f, const std::string& a, const std::string& b) {
  if (!f.has(a) || !f.has(b) || f.real.at(b) == 0) return;
  std::printf("%s takes %.2f x the time of %s\n", a.c_str(), f.real.at(a) / f.real.at(b),
              b.c_str());
}

}  // namespace ratios
