// The tool catalog's build over a document of the server's size: several hundred operations, their parameters
// and bodies referring to a few hundred component schemas. Run: <build>/bin/qov_catalog_bench
#include <benchmark/benchmark.h>

#include <string>

#include "core/assistant/tool_catalog/tool_catalog.h"

namespace {

namespace tc = core::assistant::tool_catalog;
using qov::Json;

// Tags are handed out by operation index modulo eight, so each tag gets about an eighth of the
// paths; operation 10, for example, is tagged "projects".
const char* const kTags[] = {"git", "projects", "supabase", "gamedev", "social", "config", "store", "skills"};

// `operations` operations over `schemas` component schemas, each schema referring to the next two.
Json document(int operations, int schemas) {
  // Each schema Si points to S((i+1) % schemas) through "a" and to S((i+2) % schemas) through the
  // array "b". With 100 schemas, S99 points to S0 and S1, so the references wrap around into
  // cycles.
  Json components = Json::object();
  for (int i = 0; i < schemas; ++i) {
    components["S" + std::to_string(i)] = {
        {"type", "object"},
        {"title", "S" + std::to_string(i)},
        {"properties",
         {{"name", {{"type", "string"}, {"example", "x"}}},
          {"a", {{"$ref", "#/components/schemas/S" + std::to_string((i + 1) % schemas)}}},
          {"b", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/S" + std::to_string((i + 2) % schemas)}}}}}}}};
  }
  Json paths = Json::object();
  for (int i = 0; i < operations; ++i) {
    const std::string tag = kTags[i % 8];
    Json op = {{"tags", Json::array({tag})},
               {"summary", "Operation " + std::to_string(i)},
               {"description", "Does the work of operation " + std::to_string(i) + " for the user."},
               {"parameters", Json::array({{{"name", "id"}, {"in", "path"}, {"schema", {{"type", "string"}}}},
                                           {{"name", "limit"}, {"in", "query"}, {"schema", {{"type", "integer"}}}}})}};
    // Operations whose index is a multiple of three carry no permission, even ones carry "write"
    // and odd ones "spend": operation 1 gets spend, 2 gets write, 3 gets none.
    if (i % 3 != 0) op["x-qov-permission"] = i % 2 == 0 ? "write" : "spend";
    // Only odd operations get a request body, and those are the ones placed under "post" below.
    if (i % 2 == 1) {
      op["requestBody"] = {
          {"content",
           {{"application/json", {{"schema", {{"$ref", "#/components/schemas/S" + std::to_string(i % schemas)}}}}}}}};
    }
    paths["/" + tag + "/things" + std::to_string(i) + "/{id}"][i % 2 == 0 ? "get" : "post"] = op;
  }
  return Json{{"openapi", "3.1.0"}, {"paths", paths}, {"components", {{"schemas", components}}}};
}

void BM_BuildCatalog(benchmark::State& state) {
  // The document is built once, outside the timed loop, so only build_catalog is measured.
  const Json spec = document(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Json manifest = Json::object();
  for (auto _ : state) {
    tc::Catalog c = tc::build_catalog(spec, manifest);
    benchmark::DoNotOptimize(c);
  }
}
// The two sizes are 300 operations over 100 schemas and 600 operations over 300 schemas.
BENCHMARK(BM_BuildCatalog)->Args({300, 100})->Args({600, 300})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
