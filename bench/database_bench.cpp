// Database::query_one and exec on a warm pool: the cost of one keyed look-up and one small write, as a route
// makes them. Run: <build>/bin/qov_database_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sdk/database.h"

namespace {

struct TempDb {
  std::filesystem::path dir;
  std::shared_ptr<sdk::Database> db;
  TempDb() {
    char tmpl[] = "/tmp/qov-dbbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    db = sdk::Database::open(dir / "bench.db");
    db->script("CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT NOT NULL, n INTEGER NOT NULL)");
    db->transaction([&] {
      for (int i = 0; i < 1000; ++i) db->exec("INSERT INTO items VALUES (?, ?, ?)", {"id" + std::to_string(i), "item", i});
    });
  }
  ~TempDb() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_QueryOneByKey(benchmark::State& state) {
  TempDb t;
  int i = 0;
  for (auto _ : state) {
    auto row = t.db->query_one("SELECT id, name, n FROM items WHERE id = ?", {"id" + std::to_string(i++ % 1000)});
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_QueryOneByKey);

void BM_UpdateOneRow(benchmark::State& state) {
  TempDb t;
  int i = 0;
  for (auto _ : state) {
    t.db->exec("UPDATE items SET n = n + 1 WHERE id = ?", {"id" + std::to_string(i++ % 1000)});
  }
}
BENCHMARK(BM_UpdateOneRow);

}  // namespace

BENCHMARK_MAIN();
