// Times WriteStatusText against the library in lib/ of the current directory,
// the way the addon binds it, so bench/run.js can interleave these timings
// with those of status() from JavaScript. Reads one command a line:
//   start N   binds the library and starts it with N, as an init does (the
//             stand-in reads its scenario again); prints whether it started
//   time N    walks N times; prints each walk's nanoseconds on one line
//   parallel T  walks 50 times on each of T threads at once; prints the
//             nanoseconds of the whole divided by 50: a walk's time when T
//             callers share the library
//   cpu N     walks N times; prints the CPU nanoseconds of this thread over
//             them all, the figure the benchmark reads for a pool thread
//   text      prints the text of one walk on one line
//   peak-rss  prints the process's peak resident memory in KiB
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/binding.h"
#include "core/entry_points.h"
#include "core/status_walk.h"

namespace {

using rigtap::core::BuildStatusText;
using rigtap::core::CurrentDeviceReader;
using rigtap::core::WriteStatusText;

void PrintWalkTimes(int count) {
  const rigtap::core::DeviceReader library = CurrentDeviceReader();
  std::ostringstream line;
  // One buffer for every walk, as the addon reuses the buffers of its texts.
  std::string text;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    WriteStatusText(library, text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    line << (i ? " " : "")
         << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)
                .count();
  }
  std::cout << line.str() << std::endl;
}

void PrintParallelWalkTime(int threads) {
  constexpr int kWalksPerThread = 50;
  const rigtap::core::DeviceReader library = CurrentDeviceReader();
  std::vector<std::thread> walkers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < threads; ++i) {
    walkers.emplace_back([&library] {
      std::string text;
      for (int walk = 0; walk < kWalksPerThread; ++walk) {
        WriteStatusText(library, text);
      }
    });
  }
  for (std::thread& walker : walkers) walker.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::cout
      << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() /
             kWalksPerThread
      << std::endl;
}

int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void PrintWalksCpu(int count) {
  const rigtap::core::DeviceReader library = CurrentDeviceReader();
  std::string text;
  const int64_t start = ThreadCpuNs();
  for (int i = 0; i < count; ++i) WriteStatusText(library, text);
  std::cout << ThreadCpuNs() - start << std::endl;
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream command(line);
    std::string verb;
    int64_t argument = 0;
    command >> verb >> argument;
    if (verb == "start") {
      std::cout << std::boolalpha
                << rigtap::core::BindAndStart(static_cast<uint32_t>(argument))
                << std::endl;
    } else if (!CurrentDeviceReader().IsComplete()) {
      std::cerr << "status_floor: no library started before: " << line << '\n';
      return 1;
    } else if (verb == "time") {
      PrintWalkTimes(static_cast<int>(argument));
    } else if (verb == "parallel") {
      PrintParallelWalkTime(static_cast<int>(argument));
    } else if (verb == "cpu") {
      PrintWalksCpu(static_cast<int>(argument));
    } else if (verb == "text") {
      std::cout << BuildStatusText(CurrentDeviceReader()) << std::endl;
    } else if (verb == "peak-rss") {
      std::cout << PeakResidentKiB() << std::endl;
    } else {
      std::cerr << "status_floor: unknown command: " << line << '\n';
      return 2;
    }
  }
  return 0;
}
