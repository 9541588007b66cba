// Deleting an owner's data folder of 100,000 files in 1,000 folders with the
// cleanup mode's descriptor walk, side by side with `rm -rf` on an identical
// tree built the same way. Tree building is not timed.
//
// The trees live in $QDB_BENCH_DIR if set, else /dev/shm (memory, so that the
// figures compare the two walks rather than the disk), else /tmp.
//
//   build/default/bench_cleanup_delete --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cleanup/remove_tree.h"

extern char** environ;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

std::string bench_root() {
  static const std::string root = [] {
    const char* base = std::getenv("QDB_BENCH_DIR");
    struct stat st;
    if (!base || !*base) base = ::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/qdb-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
  }();
  return root;
}

// <root>/tarnwick/dNNNN/fNN, one small file each.
std::string build_tree() {
  const std::string top = bench_root() + "/tarnwick";
  if (::mkdir(top.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + top);
  const int top_fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int d = 0; d < kFolders; ++d) {
    const std::string dir = "d" + std::to_string(d);
    ::mkdirat(top_fd, dir.c_str(), 0755);
    const int dir_fd = ::openat(top_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const std::string name = "f" + std::to_string(f);
      const int fd = ::openat(dir_fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "x", 1) != 1) throw std::runtime_error("create " + name);
      ::close(fd);
    }
    ::close(dir_fd);
  }
  ::close(top_fd);
  return top;
}

void check_gone(benchmark::State& state, const std::string& top) {
  struct stat st;
  if (::lstat(top.c_str(), &st) == 0) state.SkipWithError("tree still present");
}

void BM_CleanupRemoveTarget(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string top = build_tree();
    state.ResumeTiming();
    const int rc = cleanup::remove_target(top);
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("remove_target failed");
    check_gone(state, top);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void BM_RmRf(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string top = build_tree();
    state.ResumeTiming();
    const char* argv[] = {"rm", "-rf", top.c_str(), nullptr};
    pid_t pid;
    int status = 0;
    if (::posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0)
      state.SkipWithError("rm -rf failed");
    state.PauseTiming();
    check_gone(state, top);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

// Interleaved, so that both see the same state of the file system's caches.
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CleanupRemoveTarget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CleanupRemoveTarget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::rmdir(bench_root().c_str());
  return 0;
}
