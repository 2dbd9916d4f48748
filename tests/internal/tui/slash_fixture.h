// A dashboard over a scripted server for the tests of its slash commands.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/tui/app.h"
#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/program.h"
#include "internal/tui/toolkit/style.h"
#include "lib/go/text.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::tui {

// A dashboard over a scripted server, with the window sized and a project list at hand.
class SlashCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::SetColorMode(toolkit::ColorMode::TrueColor);
    config::Config c;
    c.server.host = "127.0.0.1";
    c.server.port = server.port();
    c.server.port_explicit = true;
    m = std::make_unique<Model>(c);
    m->Update(toolkit::WindowSizeMsg{120, 40});
    m->lines.clear();
  }
  void TearDown() override { m->closeFeed(); }
  // Types a line, presses Enter and returns the plain output it added (without the echo and its empty line).
  std::vector<std::string> say(const std::string& text) {
    m->lines.clear();
    if (!text.empty()) m->Update(toolkit::KeyMsg{"runes", text, false, false});
    last = m->Update(toolkit::KeyMsg{"enter", "", false, false});
    std::vector<std::string> out;
    for (const auto& l : m->lines) out.push_back(go::StripANSI(l));
    const bool echoed = !text.empty() || (!out.empty() && out[0] == "  > (empty)");
    if (echoed && out.size() >= 2) out.erase(out.begin(), out.begin() + 2);
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  std::string echoOf(const std::string& text) {
    m->lines.clear();
    m->Update(toolkit::KeyMsg{"runes", text, false, false});
    m->Update(toolkit::KeyMsg{"enter", "", false, false});
    return go::StripANSI(m->lines.at(0));
  }
  void select(int64_t id, const std::string& name, const std::string& type = "", const std::string& fw = "") {
    m->projects.push_back(models::Project{id, name, "", "", type, fw});
    m->selectedProj = static_cast<int>(m->projects.size()) - 1;
  }
  // The bodies sent, each as JSON with its keys sorted.
  std::vector<std::string> bodies(const std::string& method, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server.requests(method, path)) out.push_back(nlohmann::json::parse(r.body).dump());
    return out;
  }
  // The same form of expected bodies.
  static std::vector<std::string> sorted(const std::vector<std::string>& bodies) {
    std::vector<std::string> out;
    for (const auto& b : bodies) out.push_back(nlohmann::json::parse(b).dump());
    return out;
  }
  qov::testing::TempHome home;
  qov::testing::ScriptedServer server;
  std::unique_ptr<Model> m;
  Cmd last;
};

}  // namespace qov::tui
