// Command lines run in this process against a scripted server, as tables of cases: the words, the server's canned
// answers, and what the command printed, sent and failed with.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/cmd/command_run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

using Answers = std::map<std::pair<std::string, std::string>, Reply>;

struct ScriptedRan {
  std::string out;
  std::string error;  // empty when the command succeeded
  std::vector<std::string> seen;  // method, path with query, and the body as sent
};

// Runs `words` (after the global flags that name the server) against a fresh scripted server answering `answers`.
inline ScriptedRan run_scripted(const std::vector<std::string>& words, const Answers& answers) {
  TempHome home;
  ScriptedServer server;
  for (const auto& [key, reply] : answers) server.on(key.first, key.second, reply);
  std::ofstream(home.dir() + "/config.toml") << "[server]\nhost = \"127.0.0.1\"\nport = " << server.port() << "\n";
  std::vector<std::string> args = {"--no-server", "--host", "127.0.0.1", "--port", std::to_string(server.port())};
  args.insert(args.end(), words.begin(), words.end());
  auto r = run_command(args);
  ScriptedRan out{r.out, r.error ? r.error->message() : "", {}};
  for (const auto& req : server.journal()) {
    std::string line = req.method + " " + req.path + (req.query.empty() ? "" : "?" + req.query);
    if (!req.body.empty()) line += " " + req.body;
    out.seen.push_back(line);
  }
  return out;
}

struct ScriptedCase {
  std::vector<std::string> words;
  Answers answers;
  std::string out;
  std::vector<std::string> seen;
  std::string error = {};
};

inline void check_cases(const std::vector<ScriptedCase>& cases) {
  for (const ScriptedCase& c : cases) {
    const std::string what = ::testing::PrintToString(c.words);
    ScriptedRan r = run_scripted(c.words, c.answers);
    EXPECT_EQ(r.error, c.error) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.seen, c.seen) << what;
  }
}

inline Reply ok_json(const std::string& body) { return Reply{200, body, {}}; }

}  // namespace qov::testing
