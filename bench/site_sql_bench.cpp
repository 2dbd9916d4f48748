// The site database's SQL literal binding (`_bind`) against libpq's PQescapeLiteral, on 1 MB of text full of quotes
// and backslashes. Run: <build>/bin/qov_site_sql_bench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <string>

#include "core/assistant/site_database/site_database.h"

namespace {

std::string quoted_text(bool backslashes) {
  const std::string piece = backslashes ? "it's O'Brien's C:\\path\\ 'x' " : "it's O'Brien's 'quoted' text ''";
  std::string s;
  while (s.size() < (1u << 20)) s += piece;
  return s;
}

void bind_args(benchmark::State& state, bool backslashes) {
  const std::vector<qov::Json> args = {quoted_text(backslashes)};
  for (auto _ : state) {
    std::string sql = core::assistant::site_database::_bind("select %s", args);
    benchmark::DoNotOptimize(sql);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

void escape_literal(benchmark::State& state, bool backslashes) {
  const std::string text = quoted_text(backslashes);
  // libpq escapes by the connection's encoding and string settings; an unconnected handle has the defaults.
  PGconn* conn = PQconnectStart("host=/nonexistent-qov-bench dbname=x");
  for (auto _ : state) {
    char* lit = PQescapeLiteral(conn, text.data(), text.size());
    std::string sql = std::string("select ") + lit;
    PQfreemem(lit);
    benchmark::DoNotOptimize(sql);
  }
  PQfinish(conn);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

void BM_BindQuotes(benchmark::State& s) { bind_args(s, false); }
void BM_EscapeLiteralQuotes(benchmark::State& s) { escape_literal(s, false); }
void BM_BindQuotesAndBackslashes(benchmark::State& s) { bind_args(s, true); }
void BM_EscapeLiteralQuotesAndBackslashes(benchmark::State& s) { escape_literal(s, true); }

BENCHMARK(BM_BindQuotes);
BENCHMARK(BM_EscapeLiteralQuotes);
BENCHMARK(BM_BindQuotesAndBackslashes);
BENCHMARK(BM_EscapeLiteralQuotesAndBackslashes);

}  // namespace

BENCHMARK_MAIN();
