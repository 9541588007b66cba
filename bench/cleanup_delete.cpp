// Deleting an owner's data folder with the cleanup mode's descriptor walk, side
// by side with `rm -rf` on an identical tree built the same way: a wide tree of
// 100,000 files in 1,000 folders, and a chain of 10,000 folders one inside the
// other (far deeper than the walk keeps descriptors open, so that it climbs
// back out through ".."). Tree building is not timed.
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
#include <utility>

#include "cleanup/remove_tree.h"

extern char** environ;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kChainDepth = 10000;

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
std::string build_wide() {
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

// <root>/tarnwick/d/d/.../d, built by descriptors: the path of the deepest
// folder is far longer than a path may be.
std::string build_chain() {
  const std::string top = bench_root() + "/tarnwick";
  if (::mkdir(top.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + top);
  int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kChainDepth; ++level) {
    if (fd < 0 || ::mkdirat(fd, "d", 0755) != 0) throw std::runtime_error("mkdir in chain");
    const int next = ::openat(fd, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  return top;
}

struct Tree {
  const char* name;
  std::string (*build)();
  int64_t items;  // files of the wide tree, folders of the chain
};
const Tree kWide{"wide", build_wide, int64_t{kFolders} * kFilesPerFolder};
const Tree kChain{"chain", build_chain, kChainDepth};

void check_gone(benchmark::State& state, const std::string& top) {
  struct stat st;
  if (::lstat(top.c_str(), &st) == 0) state.SkipWithError("tree still present");
}

void BM_CleanupRemoveTarget(benchmark::State& state, const Tree& tree) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string top = tree.build();
    state.ResumeTiming();
    const int rc = cleanup::remove_target(top);
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("remove_target failed");
    check_gone(state, top);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * tree.items);
}

void BM_RmRf(benchmark::State& state, const Tree& tree) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string top = tree.build();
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
  state.SetItemsProcessed(state.iterations() * tree.items);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Interleaved, so that both walks see the same state of the file system's
  // caches.
  using Walk = void (*)(benchmark::State&, const Tree&);
  const std::pair<const char*, Walk> walks[] = {
      {"BM_RmRf/", BM_RmRf}, {"BM_CleanupRemoveTarget/", BM_CleanupRemoveTarget}};
  for (const Tree* tree : {&kWide, &kWide, &kChain, &kChain})
    for (const auto& [name, walk] : walks)
      benchmark::RegisterBenchmark((std::string(name) + tree->name).c_str(), walk, *tree)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::rmdir(bench_root().c_str());
  return 0;
}
