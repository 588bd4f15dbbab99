// The figures `make bench` records: each measured figure beside a reference taken in the same run, so the
// table reads the same on a loaded or an idle machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace figures {

using Clock = std::chrono::steady_clock;

/// One row of the table. ratio is ours over the reference; 0 leaves it empty.
struct CRow {
  std::string figure;
  std::string ours;
  std::string reference;
  double ratio = 0;
};

class CTable {
 public:
  void add(CRow row);
  void section(const std::string& title);
  std::string markdown() const;

 private:
  struct Entry {
    bool heading;
    std::string title;
    CRow row;
  };
  std::vector<Entry> entries;
};

double msSince(Clock::time_point t);
/// "p50 1.23 ms, p99 4.56 ms (n 30)"; a percentile at or above capMs reads "≥ capMs".
std::string percentiles(std::vector<double> ms, double capMs = 0);
double percentile(std::vector<double> v, double p);
std::string fixed(double v, int decimals);

/// A fresh directory, removed at the end.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  std::string path;
};

// The groups of figures; each adds its rows. memoryFigures runs first, so that "before cuif_init" is the
// process as it started.
void memoryFigures(CTable& table, const std::string& dir);
void linkFigures(CTable& table, const std::string& dir);
void hostFigures(CTable& table, const std::string& dir);

}  // namespace figures
