// `cuif_figures [OUT.md]`: runs every figure and writes the table (default bench/results.md).
#include <sys/utsname.h>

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

namespace figures {

void CTable::add(CRow row) { entries.push_back({false, {}, std::move(row)}); }
void CTable::section(const std::string& title) { entries.push_back({true, title, {}}); }

std::string CTable::markdown() const {
  std::ostringstream out;
  out << "| figure | ours | same-run reference | ratio |\n|---|---|---|---|\n";
  for (const Entry& e : entries) {
    if (e.heading) {
      out << "| **" << e.title << "** | | | |\n";
      continue;
    }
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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

namespace {
std::string ms(double v, double cap) {
  if (cap > 0 && v >= cap) return "≥ " + fixed(cap, 0) + " ms";
  return fixed(v, v < 10 ? 2 : (v < 100 ? 1 : 0)) + " ms";
}
}  // namespace

std::string percentiles(std::vector<double> v, double capMs) {
  if (v.empty()) return "no samples";
  return "p50 " + ms(percentile(v, 0.5), capMs) + ", p99 " + ms(percentile(v, 0.99), capMs) + " (n " +
         std::to_string(v.size()) + ")";
}

CTempDir::CTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cuif-figures-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path = buf.data();
}

CTempDir::~CTempDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace figures

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "bench/results.md";
  figures::CTempDir dir;
  if (dir.path.empty()) {
    std::cerr << "cuif_figures: no temporary directory\n";
    return 1;
  }
  const auto start = figures::Clock::now();
  figures::CTable table;
  figures::memoryFigures(table, dir.path);
  figures::hostFigures(table, dir.path);
  figures::linkFigures(table, dir.path);

  std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  utsname u{};
  uname(&u);
  std::ostringstream doc;
  doc << "# Benchmark figures\n\n"
      << "Written by `make bench` (" << when << ", " << std::thread::hardware_concurrency() << " cores, " << u.sysname
      << " " << u.release << " " << u.machine << ", run took " << figures::fixed(figures::msSince(start) / 1000, 0)
      << " s). Each figure stands beside a reference measured in the same run on the same machine; the ratio is "
         "ours over the reference. Latencies are milliseconds from the call (or the CU's send) to the other end; "
         "\"default\" is the link without the `[LINK] pacing` key, \"fast\" with `pacing=fast`. The CU is the "
         "simulated one on the `pipe` transport, paced at one report per millisecond each way.\n\n"
      << table.markdown();
  std::ofstream f(out);
  f << doc.str();
  std::cout << doc.str();
  if (!f) {
    std::cerr << "cuif_figures: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
