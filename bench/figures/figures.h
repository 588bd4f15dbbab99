// The figures `make bench` records: each measured figure beside a reference taken in the same run, so the
// table reads the same on a loaded or an idle machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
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
  /// Adds a row; its index, for a row whose figure comes later (see at).
  size_t add(CRow row);
  CRow& at(size_t index) { return entries[index].row; }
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
/// v with as many decimals as three significant digits need (at most 3).
std::string figure(double v);

/// Every row is taken in RUNS runs of its own and shows their median and range: one run on a shared
/// machine can be far off either way.
constexpr int RUNS = 3;
/// A p99 needs this many samples in a run; with fewer the row gives the p50 and the largest sample.
constexpr size_t P99_SAMPLES = 200;

/// One figure, once per run.
struct CRuns {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() const;
  double min() const;
  double max() const;
};
/// "12.3 ms (11.9–12.8)": the median of the runs, then their range.
std::string spread(const CRuns& runs, const std::string& unit);

/// Latency samples in ms, one vector per run: "p50 0.21 ms (0.19–0.24), p99 1.3 ms (1.1–1.9), n 200 a run".
/// p99 is given only when every run has P99_SAMPLES or more; otherwise the largest sample ("max").
std::string latencies(const std::vector<std::vector<double>>& runs, double capMs = 0);
/// The median over the runs of each run's p50.
double medianP50(const std::vector<std::vector<double>>& runs);

/// True when the group is to be measured (every group when no names were given on the command line);
/// its name then goes to standard error.
bool wanted(const std::string& group);
/// The program's own path, for the figures that run in a fresh process of their own.
const std::string& selfPath();

/// A fresh directory, removed at the end.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  std::string path;
};

/// The reference for cuif_sendToCU's host cost: the same text pushed on a bare mutex and deque, trimmed
/// to the same 512 entries.
struct CBareQueue {
  /// Pushes "PING,<i>#". Any thread.
  void push(int i);
  std::mutex m;
  std::deque<std::string> q;
};
/// callsPerThread pushes on each of that many threads of their own: ns per call of one thread.
double barePushNs(int threads, int callsPerThread);

// The groups of figures; each adds its rows (when wanted).
void memoryFigures(CTable& table, const std::string& dir);
void linkFigures(CTable& table, const std::string& dir);
void hostFigures(CTable& table, const std::string& dir);
/// `cuif_figures --child KIND ...`: one measurement in a fresh process, its figures on standard output.
int childFigures(int argc, char** argv);

}  // namespace figures
