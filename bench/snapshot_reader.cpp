// The upload's validated 8 KiB read steps (fstat, read, fstat) over a 1 GiB
// file, against a plain read(2) loop of the same step size on the same file.
// The file is written once into $TMPDIR (or /tmp), read once to warm the page
// cache, and removed at the end. Set QDB_BENCH_FILE_MIB to change its size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "watch_folder_core/modified_millis.h"
#include "watch_folder_core/snapshot_reader.h"

namespace {

// Both loops read in steps of this size, so they make the same number of read calls.
constexpr size_t kStep = 8192;

// Writes a temporary file of a repeating 1 MiB pattern once, and unlinks it when destroyed.
class BigFile {
 public:
  BigFile() {
    const char* tmp = std::getenv("TMPDIR");
    const char* mib_env = std::getenv("QDB_BENCH_FILE_MIB");
    // Parsed as a base-10 count of MiB: unset gives 1024, i.e. 1 GiB, and text with no leading
    // digits gives 0, an empty file.
    const size_t mib = mib_env ? std::strtoull(mib_env, nullptr, 10) : 1024;
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qdb-bench-snapshot-XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    std::vector<char> chunk(1 << 20);
    // Each byte is the low eight bits of i × 31; for example, i = 9 gives 279 − 256 = 23.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
    for (size_t i = 0; i < mib; ++i) {
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) throw std::runtime_error("write");
    }
    close(fd);
    // Recorded only after every write succeeded: for 1024 MiB this is 1024 << 20 = 1,073,741,824
    // bytes.
    size_ = mib << 20;
  }
  ~BigFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  size_t size() const { return size_; }

 private:
  std::string path_;
  size_t size_ = 0;
};

// The first call builds the file inside the warm-up run's one timed iteration; the static lives to
// program exit, when the file is unlinked.
const BigFile& big_file() {
  static BigFile file;
  return file;
}

int open_file() {
  int fd = open(big_file().path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open");
  return fd;
}

void BM_PlainRead8K(benchmark::State& state) {
  char buf[kStep];
  for (auto _ : state) {
    int fd = open_file();
    size_t total = 0;
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(total);
    if (total != big_file().size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_file().size()));
}

void BM_SnapshotRead8K(benchmark::State& state) {
  struct stat st;
  // The size and modification time are read once and handed to every reader as the state the file
  // must keep.
  if (stat(big_file().path().c_str(), &st) != 0) throw std::runtime_error("stat");
  const uint64_t mtime = watch_folder_core::modified_millis(st);
  char buf[kStep];
  for (auto _ : state) {
    watch_folder_core::SnapshotReader reader(big_file().size(), mtime, common::UniqueFd(open_file()));
    size_t total = 0;
    for (;;) {
      auto n = reader.read(buf);
      // An empty result means validation failed, while a value of 0 means end of file.
      if (!n) {
        state.SkipWithError("validated read failed");
        break;
      }
      if (n.value() == 0) break;
      total += n.value();
    }
    benchmark::DoNotOptimize(total);
    if (total != big_file().size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_file().size()));
}

}  // namespace

// Registered first so that later runs read from a warm cache; the last registration repeats the
// plain loop after the validated one.
BENCHMARK(BM_PlainRead8K)->Unit(benchmark::kMillisecond)->Iterations(1)->Name("warm_up_page_cache");
BENCHMARK(BM_PlainRead8K)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SnapshotRead8K)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PlainRead8K)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Name("BM_PlainRead8K/again");

BENCHMARK_MAIN();
