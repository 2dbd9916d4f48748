// What the kit's paid-step tests share: the fake image service behind OPENAI_BASE_URL with a test key, the real
// recipe store registered, the kit's module as `call` reaches it, and a look at the art folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/recipes/recipes.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/fake_images.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::action_rpg_pack::art_test {

using qov::Json;
namespace fs = std::filesystem;

// The step names of a CostLog, in order.
inline std::vector<std::string> step_names(const Json& cost) {
  std::vector<std::string> out;
  for (const Json& s : cost["steps"]) out.push_back(s["step"]);
  return out;
}

class ArtTest : public ::testing::Test {
 protected:
  ArtTest() {
    if (const sdk::Function* old = sdk::Registry::instance().find("core.recipes", "get")) recipes_before_ = *old;
    sdk::Registry::instance().add("core.recipes", "get", [](const sdk::Args& args) {
      return Json(core::recipes::get(args.positional.at(0).get<std::string>()));
    });
  }
  ~ArtTest() override {
    if (recipes_before_) {
      sdk::Registry::instance().add("core.recipes", "get", recipes_before_);
    } else {
      sdk::Registry::instance().remove("core.recipes", "get");
    }
  }

  Json call(const std::string& function, const Json& args) const { return kit_(function, args); }

  // The kit's plan for an empty canon (or the one given).
  Json a_plan(const Json& canon = Json::object()) const { return call("plan", Json::array({canon})); }

  // The names of the files in `dest`/`folder`, sorted.
  std::set<std::string> files(const std::string& folder) const {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dest_ / folder, ec), end; !ec && it != end; it.increment(ec)) {
      out.insert(it->path().filename().string());
    }
    return out;
  }

  // pngcheck's verdict on a file: empty when it passes.
  static std::string pngcheck(const fs::path& file) {
    qov::proc::Options o;
    o.argv = {"pngcheck", "-q", file.string()};
    o.timeout = std::chrono::seconds(60);
    auto r = qov::proc::run(o);
    if (!r) return r.error().message();
    return r->success() ? "" : r->out + r->err;
  }

  qov::testing::FakeImages images_;
  qov::testing::ScopedEnv base_{"OPENAI_BASE_URL", images_.base_url()};
  qov::testing::ScopedEnv key_{"OPENAI_API_KEY", "sk-test-kit"};
  qov::testing::TempDir dir_{"qov-art"};
  fs::path dest_ = dir_.path() / "game" / "arpg_art";
  qov::testing::ModuleCalls kit_{module()};
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.gamedev.action_rpg_pack", dir_.path() / "home");

 private:
  sdk::Function recipes_before_;
};

}  // namespace core::gamedev::action_rpg_pack::art_test
