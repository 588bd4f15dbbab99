// `cuif_figures [OUT.md [GROUP...]]`: runs the figures (every group, or the groups named: memory, cost,
// loading, decoding, latency, inbound, burst, queued, idle, lifecycle, trace) and writes the table (default
// bench/results.md).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "figures.h"
#include "figures/os.h"

namespace figures {

// Rows and headings share one list in call order, so the index returned counts headings too: the
// first row after one heading gets 1. Entries are only appended here, so an index stays good as
// the table grows.
size_t CTable::add(CRow row) {
  entries.push_back({false, {}, std::move(row)});
  return entries.size() - 1;
}
void CTable::section(const std::string& title) { entries.push_back({true, title, {}}); }

// Walks the entries in the order they were added. A heading becomes a row with three blank cells,
// since a Markdown table cannot be split without repeating its header.
std::string CTable::markdown() const {
  std::ostringstream out;
  out << "| figure | ours | same-run reference | ratio |\n|---|---|---|---|\n";
  for (const Entry& e : entries) {
    if (e.heading) {
      out << "| **" << e.title << "** | | | |\n";
      continue;
    }
    // An empty reference or a ratio of zero or less prints as a dash, so a row without a
    // comparison needs no special type. Ratios below 10 keep two decimals: 1.5 gives "1.50×", 12.3
    // gives "12×".
    out << "| " << e.row.figure << " | " << e.row.ours << " | " << (e.row.reference.empty() ? "—" : e.row.reference)
        << " | " << (e.row.ratio > 0 ? fixed(e.row.ratio, e.row.ratio < 10 ? 2 : 0) + "×" : "—") << " |\n";
  }
  return out.str();
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Nearest-rank percentile: the result is a measured sample, never a value between two. The vector
// is taken by value because it is sorted here and the caller's order must survive.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Ranks count from 1, hence the step back to an index below. With 10 samples, p 0.5 gives rank 5
  // and index 4, while p 0.99 gives ceil(9.9) = 10 and index 9, the largest. Rank 0, from p = 0,
  // is held at the first sample.
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

namespace {
std::string ms(double v, double cap) {
  // A cap of zero or less means no cap. A value at or over it is known only as a lower bound, so
  // the cap itself is printed instead of the value.
  if (cap > 0 && v >= cap) return "≥ " + fixed(cap, 0) + " ms";
  return fixed(v, v < 10 ? 2 : (v < 100 ? 1 : 0)) + " ms";
}
}  // namespace

// Keeps about three significant digits: 123.4 gives "123", 12.34 gives "12.3", 1.234 gives "1.23"
// and 0.1234 gives "0.123". The absolute value picks the decimals, so negative figures are rounded
// alike.
std::string figure(double v) {
  const double a = std::fabs(v);
  if (v == std::floor(v) && a < 1e9) return fixed(v, 0);  // a count
  return fixed(v, a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
}

double CRuns::median() const {
  if (values.empty()) return 0;
  std::vector<double> v(values);
  std::sort(v.begin(), v.end());
  // An even count takes the mean of the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3. The empty
  // case has returned above, so the index below the middle exists.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double CRuns::min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
double CRuns::max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }

// The range is left out when all runs agree, but a single run is marked as such, so that it cannot
// pass for several equal ones.
std::string spread(const CRuns& runs, const std::string& unit) {
  if (runs.values.empty()) return "no runs";
  const std::string u = unit.empty() ? "" : " " + unit;
  if (runs.values.size() == 1) return figure(runs.median()) + u + " (1 run)";
  if (runs.min() == runs.max()) return figure(runs.median()) + u;
  return figure(runs.median()) + u + " (" + figure(runs.min()) + "–" + figure(runs.max()) + ")";
}

namespace {
// Like spread, but with the cap and with the unit written once, after the median. Callers pass at
// least one run.
std::string msRange(const CRuns& r, double cap) {
  if (r.values.size() == 1 || r.min() == r.max()) return ms(r.median(), cap);
  auto bare = [&](double v) {
    const std::string t = ms(v, cap);
    // Cutting three bytes from the end is right because ms() ends every result, capped or not,
    // with " ms"; the multi-byte "≥" stands at the front and stays whole.
    return t.substr(0, t.size() - 3);  // without " ms"
  };
  return ms(r.median(), cap) + " (" + bare(r.min()) + "–" + bare(r.max()) + ")";
}
}  // namespace

// Takes each run's p50 first and then the median of those, so a run with many samples weighs no
// more than a short one. Runs with medians 2 and 10 give 6; empty runs are skipped rather than
// counted as zero.
double medianP50(const std::vector<std::vector<double>>& runs) {
  CRuns p50;
  for (const auto& r : runs) {
    if (!r.empty()) p50.add(percentile(r, 0.5));
  }
  return p50.median();
}

std::string latencies(const std::vector<std::vector<double>>& runs, double capMs) {
  CRuns p50, p99, max;
  // Starting values that the first non-empty run replaces. If every run is empty they stay as they
  // are, which is why the check on p50 comes before they are printed.
  size_t fewest = SIZE_MAX, most = 0;
  for (const auto& r : runs) {
    if (r.empty()) continue;
    p50.add(percentile(r, 0.5));
    p99.add(percentile(r, 0.99));
    max.add(*std::max_element(r.begin(), r.end()));
    fewest = std::min(fewest, r.size());
    most = std::max(most, r.size());
  }
  if (p50.values.empty()) return "no samples";
  const std::string n = fewest == most ? std::to_string(most) : std::to_string(fewest) + "–" + std::to_string(most);
  const std::string runsText = std::to_string(p50.values.size()) + (p50.values.size() == 1 ? " run" : " runs");
  std::string out = "p50 " + msRange(p50, capMs);
  // The run with the fewest samples decides, so p99 is printed only when every non-empty run has
  // enough for it; otherwise the largest sample of each run takes its place.
  if (fewest >= P99_SAMPLES) {
    out += ", p99 " + msRange(p99, capMs);
  } else {
    out += ", max " + msRange(max, capMs);
  }
  return out + "; n " + n + " a run, " + runsText;
}

// Summarises one set of samples without splitting it into runs, and prints p99 whatever the count,
// with n beside it for the reader to weigh.
std::string percentiles(std::vector<double> v, double capMs) {
  if (v.empty()) return "no samples";
  return "p50 " + ms(percentile(v, 0.5), capMs) + ", p99 " + ms(percentile(v, 0.99), capMs) + " (n " +
         std::to_string(v.size()) + ")";
}

namespace {
// Filled by main before any figures run and only read afterwards; an empty list selects every
// group.
std::vector<std::string> gGroups;
std::string gSelf;
}  // namespace

// Asking also reports progress, so a call for a selected group prints its name. It goes to
// standard error because standard output carries the finished document.
bool wanted(const std::string& group) {
  const bool yes = gGroups.empty() || std::find(gGroups.begin(), gGroups.end(), group) != gGroups.end();
  if (yes) std::cerr << "cuif_figures: " << group << "\n";  // a long run shows where it is
  return yes;
}

const std::string& selfPath() { return gSelf; }

CTempDir::CTempDir() : path(os::makeTempDir()) {}

CTempDir::~CTempDir() {
  // The error_code overload reports a failed removal through ec, which is dropped: a leftover
  // scratch directory should not end the program from a destructor.
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace figures

int main(int argc, char** argv) {
  // Set before the child branch, so selfPath() answers in the parent and in a child alike.
  figures::gSelf = figures::os::selfPath(argv[0]);
  // A child started with --child leaves here, before a scratch directory is made or a report
  // written. It gets only the arguments after the flag, and its result is the exit code.
  if (argc > 1 && std::string(argv[1]) == "--child") return figures::childFigures(argc - 2, argv + 2);
  const std::string out = argc > 1 ? argv[1] : "bench/results.md";
  // Groups start at the second argument; the first is always the output path, so choosing groups
  // means naming the file as well.
  for (int i = 2; i < argc; ++i) figures::gGroups.push_back(argv[i]);
  // Lives until main returns, so the directory outlasts all the figures that use it and is removed
  // on every return below.
  figures::CTempDir dir;
  if (dir.path.empty()) {
    std::cerr << "cuif_figures: no temporary directory\n";
    return 1;
  }
  const auto start = figures::Clock::now();
  figures::CTable table;
  // The three calls share one table and append to it, so their order is the order of sections in
  // the report.
  figures::memoryFigures(table, dir.path);
  figures::hostFigures(table, dir.path);
  figures::linkFigures(table, dir.path);

  std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::ostringstream doc;
  doc << "# Benchmark figures\n\n"
      << "Written by `make " << (figures::os::underWine() ? "bench-windows" : "bench") << "` (" << when << ", "
      << std::thread::hardware_concurrency() << " cores, " << figures::os::systemName() << ", run took " << figures::fixed(figures::msSince(start) / 1000, 0)
      << " s). Each figure stands beside a reference measured in the same run on the same machine; the ratio is "
         "ours over the reference. Each row is the median of " << figures::RUNS << " runs (unless it says otherwise), "
         "with the runs' range in brackets (none when every run gave the same); a p99 is given only from " << figures::P99_SAMPLES << " samples a run "
         "or more, else the largest sample (max), and n is the samples of one run. Latencies are milliseconds from the call (or the CU's send) to the other end; "
         "\"default\" is the link without the `[LINK] pacing` key, \"fast\" with `pacing=fast`. The CU is the "
         "simulated one on the `pipe` transport, paced at one report per millisecond each way unless a row says "
         "\"uncapped\"."
      << (figures::os::underWine()
              ? " Under Wine the `pipe` transport and the plain client are message-mode named pipes, and every pipe "
                "operation goes through Wine's server; rows that Wine cannot measure say so instead of a figure."
              : "")
      << "\n\n"
      << table.markdown();
  std::ofstream f(out);
  f << doc.str();
  // Printed before the file's state is checked, so the results of a long run still reach the
  // terminal when the output path cannot be opened.
  std::cout << doc.str();
  if (!f) {
    std::cerr << "cuif_figures: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
