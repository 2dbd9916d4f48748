#include "internal/server/system.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <thread>

#include "internal/config/config.h"
#include "lib/fs.h"
#include "lib/process.h"

namespace qov::server {

std::string RuntimeHome() { return config::RuntimeHome(); }

std::string ExecutablePath() {
  auto p = qov::fs::own_program();
  if (p.empty()) return "";
  std::error_code ec;
  if (p.is_relative()) p = std::filesystem::absolute(p, ec);
  return p.string();
}

int pythonMinor(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  text = trim(text);
  constexpr std::string_view prefix = "Python 3.";
  if (text.substr(0, prefix.size()) != prefix) return -1;
  text = trim(text.substr(prefix.size()));
  int minor = 0;
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) && digits < 6) {
    minor = minor * 10 + (text[digits] - '0');
    ++digits;
  }
  return digits == 0 ? -1 : minor;
}

Result<std::string> pythonVersionOutput(const std::string& python) {
  proc::Options o;
  o.argv = {python, "--version"};
  o.stdout_to = proc::Redirect::capture();
  o.stderr_to = proc::Redirect::to_stdout();
  o.timeout = std::chrono::seconds(30);
  auto r = proc::run(o);
  if (!r) return r.error();
  if (!r->success()) {
    return Error(r->timed_out ? "timed out" : "exit status " + std::to_string(r->exit_code));
  }
  return r->out;
}

std::vector<std::string> pythonCandidates() {
  std::vector<std::string> out;
  auto add = [&](std::string p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  for (const char* name :
       {"python3.14", "python3.13", "python3.12", "python3.11", "python3.10", "python3", "python"}) {
    if (auto p = proc::find_executable(name)) add(p->string());
    for (const char* dir : {"/opt/homebrew/bin/", "/usr/local/bin/"}) {
      std::string p = std::string(dir) + name;
      if (::access(p.c_str(), X_OK) == 0) add(std::move(p));
    }
  }
  return out;
}

std::string findPython() {
  // Every candidate is asked at once (a version-manager shim for a version that is not installed takes about a
  // second to fail); the first in the list that qualifies wins, as if they had been asked one after another.
  const std::vector<std::string> candidates = pythonCandidates();
  std::vector<char> ok(candidates.size(), 0);
  std::vector<std::thread> probes;
  probes.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    probes.emplace_back([&, i] {
      auto out = pythonVersionOutput(candidates[i]);
      ok[i] = out && pythonMinor(*out) > 9 ? 1 : 0;
    });
  }
  for (auto& t : probes) t.join();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (ok[i]) return candidates[i];
  }
  return "";
}

Status runTo(const std::vector<std::string>& argv, const std::string& cwd, std::ostream& out) {
  proc::Options o;
  o.argv = argv;
  if (!cwd.empty()) o.cwd = cwd;
  o.stdout_to = proc::Redirect::capture();
  o.stderr_to = proc::Redirect::to_stdout();
  auto r = proc::run(o);
  if (!r) return r.error();
  if (!r->out.empty()) out << r->out << std::flush;
  if (!r->success()) {
    if (r->term_signal != 0) return Error("signal: " + std::to_string(r->term_signal));
    return Error("exit status " + std::to_string(r->exit_code));
  }
  return {};
}

}  // namespace qov::server
