#include "internal/server/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

#include "internal/config/config.h"
#include "lib/fs.h"
#include "lib/go/text.h"
#include "lib/json_fwd.h"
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

namespace {

// What a start needs to know that an earlier search still holds: the file's identity (device, inode, size, change
// and modification times, the link followed) of every candidate asked, and the environment a version manager's
// shim reads to pick its interpreter.
std::string fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::string searchEnvironment() {
  std::string env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    if (name == "PATH" || name.find("PYTHON") != std::string_view::npos || name.find("PYENV") != std::string_view::npos ||
        name.find("ASDF") != std::string_view::npos || name.find("MISE") != std::string_view::npos) {
      env.append(kv).push_back('\n');
    }
  }
  return env;
}

// The candidates asked, in order, the last one the Python that qualified, as remembered by an earlier search; empty
// when nothing is remembered or anything it depends on changed.
std::string rememberedPython(const std::vector<std::string>& candidates) {
  auto text = qov::fs::read_file(FoundPythonFile());
  if (!text) return "";
  const Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object() || j.value("environment", Json()) != searchEnvironment()) return "";
  const Json asked = j.value("asked", Json());
  if (!asked.is_array() || asked.empty() || asked.size() > candidates.size()) return "";
  for (size_t i = 0; i < asked.size(); ++i) {
    const Json& a = asked[i];
    if (!a.is_object() || a.value("path", Json()) != candidates[i] ||
        a.value("identity", Json()) != fileIdentity(candidates[i])) {
      return "";
    }
  }
  return candidates[asked.size() - 1];
}

// The file a Python runs as, asked of it: behind a shim, the interpreter the version manager picked. Empty when the
// answer is not an executable file's absolute path.
std::string interpreterBehind(const std::string& python) {
  proc::Options o;
  o.argv = {python, "-c", "import os, sys; print(os.path.realpath(sys.executable))"};
  o.stdout_to = proc::Redirect::capture();
  o.stderr_to = proc::Redirect::discard();
  o.timeout = std::chrono::seconds(30);
  auto r = proc::run(o);
  if (!r || !r->success()) return "";
  std::string path(go::TrimSpace(r->out));
  if (path.empty() || path[0] != '/' || path.find('\n') != std::string::npos || ::access(path.c_str(), X_OK) != 0) {
    return "";
  }
  return path;
}

void rememberPython(const std::vector<std::string>& asked, const std::string& version) {
  Json list = Json::array();
  for (const auto& p : asked) list.push_back(Json{{"path", p}, {"identity", fileIdentity(p)}});
  Json j{{"python", asked.back()}, {"version", version}, {"environment", searchEnvironment()}, {"asked", list}};
  if (const std::string real = interpreterBehind(asked.back()); !real.empty()) {
    j["executable"] = Json{{"path", real}, {"identity", fileIdentity(real)}};
  }
  const std::string file = FoundPythonFile();
  if (qov::fs::make_dirs(std::filesystem::path(file).parent_path())) {
    (void)qov::fs::write_atomic(file, j.dump(2) + "\n", 0644);
  }
}

}  // namespace

std::string FoundPythonFile() { return RuntimeHome() + "/server/python.json"; }

void ForgetFoundPython() { ::unlink(FoundPythonFile().c_str()); }

std::string PythonToRun(const std::string& python) {
  auto text = qov::fs::read_file(FoundPythonFile());
  if (!text) return python;
  const Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object() || j.value("python", Json()) != python) return python;
  const Json real = j.value("executable", Json());
  if (!real.is_object() || !real.value("path", Json()).is_string()) return python;
  const std::string path = real["path"].get<std::string>();
  if (real.value("identity", Json()) != fileIdentity(path) || ::access(path.c_str(), X_OK) != 0) return python;
  return path;
}

std::string findPython() {
  // A version manager's shims make each candidate cost a shell script (and a failing one about a second), so the
  // candidates are asked one after another, the search stops at the first that qualifies, and its outcome is kept
  // for the next start for as long as none of the files asked and none of the shims' settings changed.
  const std::vector<std::string> candidates = pythonCandidates();
  if (std::string known = rememberedPython(candidates); !known.empty()) return known;
  std::vector<std::string> asked;
  for (const auto& c : candidates) {
    asked.push_back(c);
    auto out = pythonVersionOutput(c);
    if (out && pythonMinor(*out) > 9) {
      rememberPython(asked, go::TrimSpace(*out));
      return c;
    }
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
