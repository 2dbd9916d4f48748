// The choices card with the real helper modules behind it, found by name in the process-wide registry as the
// server finds them: every module of the host list, no stand-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/assistant/agent_tools/agent_tools.h"
#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/deploy_targets/deploy_targets.h"
#include "core/components/components.h"
#include "host/modules.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;

TEST(CardHelpers, ProposeWorksForEveryVerticalWithTheRealHelpers) {
  qov::testing::TempDir home("qov-card-helpers");
  auto& r = sdk::Registry::instance();
  for (const sdk::Module& m : host::module_list()) {
    sdk::register_module(r, m, sdk::standalone_context(m.name, home.path()));
  }
  qov::testing::ModuleCalls call(core::assistant::build_cards::module(), home.path());
  const Json verticals = call("VERTICALS", Json::array());
  int cards = 0;
  for (const auto& v : verticals) {
    const std::string id = v.is_array() ? v[0].get<std::string>() : v.get<std::string>();
    Json card;
    try {
      card = call("propose", Json{{"vertical", id}, {"prompt", "bir kafe için site"}});
    } catch (const py::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("no choice card for"), std::string::npos) << id;
      continue;
    }
    ++cards;
    const Json& groups = card["groups"];
    ASSERT_FALSE(groups.empty()) << id;
    const bool web = id == "web" || id == "web_game";
    const Json& lang = groups[groups.size() - (web ? 2 : 1)];
    EXPECT_EQ(lang["id"], "language") << id;
    EXPECT_EQ(lang["options"][0]["id"], "en") << id;
    EXPECT_EQ(lang["options"][1]["id"], "tr") << id;  // the chat's language, found from the prompt
    if (web) {
      const Json& deploy = groups.back();
      EXPECT_EQ(deploy["id"], "deploy") << id;
      EXPECT_EQ(deploy["options"].size(), core::assistant::deploy_targets::TARGETS().size()) << id;
    }
  }
  EXPECT_GE(cards, 6);

  // The picture maker counts as missing until its program is under the runtime home.
  auto images = [&] { return call("_image_options", Json::array()); };
  const Json before = images();
  const auto bin = std::filesystem::path(core::components::MFLUX_VENV(home.path())) / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "mflux-generate") << "#!/bin/sh\n";
  EXPECT_NE(images(), before);
  EXPECT_EQ(call("_image_tool", Json::array()), core::assistant::agent_tools::command("qov_image"));
}

}  // namespace
