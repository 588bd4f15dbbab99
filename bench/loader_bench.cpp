// The definition-file loader at sizes from a model's few hundred commands to 300000: time and heap per
// command, each beside a plain reading of the same file (its bytes read, its lines split with memchr)
// measured in the same run. Usage: cuif_loader_bench [ROUNDS] [COMMANDS...]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"

namespace {

// Every allocation of the process is counted by the size the allocator gave it: the heap a load takes,
// and the heap it keeps (taken less given back).
std::atomic<uint64_t> gAllocated{0};
std::atomic<uint64_t> gFreed{0};
std::atomic<uint64_t> gAllocations{0};

size_t blockSize(void* p) {
#ifdef _WIN32
  return _msize(p);
#else
  return malloc_usable_size(p);
#endif
}

}  // namespace

// The replacements pair malloc with free by design; the compiler's pairing check sees new with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  gAllocated.fetch_add(blockSize(p), std::memory_order_relaxed);
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  gFreed.fetch_add(blockSize(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

/// A file as a large installation writes it: five keys per command, two arguments each.
std::string definitionFile(const std::string& dir, int commands) {
  const std::string path = dir + "/load" + std::to_string(commands) + ".ini";
  std::string text = "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=" + std::to_string(commands) + "\n\n[COMMANDS]\n";
  char line[256];
  for (int i = 0; i < commands; ++i) {
    std::snprintf(line, sizeof line,
                  "cmd_%03d_name=COMMAND%d\ncmd_%03d_id=%d\ncmd_%03d_fmt=C%d,<arg0>,<arg1>\n"
                  "cmd_%03d_arg0_type=int\ncmd_%03d_arg1_type=double\n",
                  i, i, i, 1000 + i, i, i, i, i);
    text += line;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

/// The plain reading: the file's bytes in one buffer, its lines found with memchr (kept out of line, so
/// that an instruction count can be taken of it alone).
[[gnu::noinline]] size_t plainRead(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  size_t lines = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))); p = nl + 1) {
    ++lines;
  }
  return lines;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 1000, 10000, 100000, 300000};

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cuif_loader_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  std::printf("| commands | load (median of %d) | per command | plain read+split (same run) | ratio | heap kept per command | heap taken per command (allocations) |\n",
              rounds);
  std::printf("|---|---|---|---|---|---|---|\n");
  // Every file written first, and left a few seconds: the Windows reader (Wine's at least) reads a file
  // written just now afresh at every call, where an installation's file was written long before.
  std::vector<std::string> paths;
  for (int n : sizes) paths.push_back(definitionFile(dir.string(), n));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (size_t f = 0; f < sizes.size(); ++f) {
    const int n = sizes[f];
    const std::string& path = paths[f];
    std::vector<double> ours, ref;
    uint64_t taken = 0, count = 0, kept = 0;
    volatile size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
      // Alternate, so that both see the same state of the machine.
      auto t = Clock::now();
      sink = plainRead(path);
      ref.push_back(msSince(t));

      auto* registry = new CCommandRegistry;
      const uint64_t before = gAllocated.load(), beforeFreed = gFreed.load(), beforeCount = gAllocations.load();
      t = Clock::now();
      const bool ok = registry->load(path.c_str());
      ours.push_back(msSince(t));
      taken = gAllocated.load() - before;
      kept = taken - (gFreed.load() - beforeFreed);
      count = gAllocations.load() - beforeCount;
      if (!ok || registry->commands.size() != static_cast<size_t>(n)) {
        std::fprintf(stderr, "load of %d commands failed\n", n);
        return 1;
      }
      delete registry;
    }
    (void)sink;
    const double o = median(ours), p = median(ref);
    std::printf("| %d | %.2f ms | %.0f ns | %.2f ms | %.2fx | %.0f B | %.0f B (%.1f) |\n", n, o, o * 1e6 / n, p, o / p,
                static_cast<double>(kept) / n, static_cast<double>(taken) / n, static_cast<double>(count) / n);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
