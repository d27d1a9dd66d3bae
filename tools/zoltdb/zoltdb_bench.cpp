// dump and import of 10^6 records by the real program, each beside one
// buffered pass that reads the same input and writes the same output bytes
// (64 KiB reads and writes, nothing converted), printed side by side with
// their ratio at the end. The program's side also pays for what the pass
// does not: starting the program through the shell, and the flush to the
// disk that closing a data file it wrote makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/test_process.hpp"

namespace {

using zolt::testing::read_file;
using zolt::testing::run_process;
using zolt::testing::TempDir;
using zolt::testing::write_file;

constexpr int kRecords = 1000000;
constexpr const char* kFields = "NAME C 20, AMOUNT N 10 2, BORN D, OK L";
const std::string kZoltDB = std::string(ZOLT_BIN_DIR) + "/ZoltDB";

struct Files {
  TempDir dir;
  std::string csv, dbf;  // the bytes of the import's input and output
  Files() {
    std::string text = "NAME,AMOUNT,BORN,OK\n";
    char line[96];
    for (int i = 0; i < kRecords; ++i) {
      int n = std::snprintf(line, sizeof line, "Customer %d,%d.%02d,%04d-%02d-%02d,%s\n", i, i % 100000 - 50000, i % 100,
                            1950 + i % 70, 1 + i % 12, 1 + i % 28, i % 3 == 0 ? "true" : "false");
      text.append(line, static_cast<std::size_t>(n));
    }
    write_file(dir / "in.csv", text);
    csv = text;
    run_process({kZoltDB, "import", dir / "data", dir / "in.csv", "--create", kFields});
    dbf = read_file(dir / "data.DBF");
  }
};

// Runs ZoltDB through the shell with standard output to `out`: its status.
int zoltdb(const std::string& args, const std::string& out) {
  return std::system(("'" + kZoltDB + "' " + args + " >'" + out + "'").c_str());
}

Files& files() {
  static Files f;
  return f;
}

// One buffered pass: `in` read through, `bytes` written to `out`.
void buffered_pass(const std::string& in, const std::string& bytes, const std::string& out) {
  std::vector<char> buf(1 << 16);
  std::FILE* r = std::fopen(in.c_str(), "rb");
  std::FILE* w = std::fopen(out.c_str(), "wb");
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), r)) > 0) benchmark::DoNotOptimize(buf.data());
  for (std::size_t at = 0; at < bytes.size(); at += buf.size())
    std::fwrite(bytes.data() + at, 1, std::min(buf.size(), bytes.size() - at), w);
  std::fclose(r);
  std::fclose(w);
}

void BM_DumpZoltDB(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    if (zoltdb("dump '" + f.dir / "data'", f.dir / "out.csv") != 0) state.SkipWithError("dump failed");
  }
}

void BM_DumpBufferedPass(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) buffered_pass(f.dir / "data.DBF", f.csv, f.dir / "out.csv");
}

void BM_ImportZoltDB(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    state.PauseTiming();
    std::remove((f.dir / "new.DBF").c_str());
    state.ResumeTiming();
    std::string args = "import '" + f.dir / "new' '" + f.dir / "in.csv' --create '" + kFields + "'";
    if (zoltdb(args, "/dev/null") != 0) state.SkipWithError("import failed");
  }
}

void BM_ImportBufferedPass(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) buffered_pass(f.dir / "in.csv", f.dbf, f.dir / "out.DBF");
}

BENCHMARK(BM_DumpZoltDB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DumpBufferedPass)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportZoltDB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportBufferedPass)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps every run's time so the pairs can be printed side by side.
class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %12s %15s %7s   (%d records, %zu CSV bytes, %zu DBF bytes)\n", "", "ZoltDB ms", "buffered ms",
              "ratio", kRecords, files().csv.size(), files().dbf.size());
  for (const char* op : {"Dump", "Import"}) {
    double ours = reporter.ms["BM_" + std::string(op) + "ZoltDB/iterations:5"];
    double base = reporter.ms["BM_" + std::string(op) + "BufferedPass/iterations:5"];
    if (ours > 0 && base > 0) std::printf("%-8s %12.1f %15.1f %7.2f\n", op, ours, base, ours / base);
  }
  benchmark::Shutdown();
  return 0;
}
