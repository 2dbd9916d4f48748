// Running the built qov program the way a new user would: a fresh runtime home (QOV_HOME) in a temporary folder,
// no QOV_* settings inherited, a default server port of the home's own (never the machine's 47800), and every
// server of the home stopped by pid at the end, pass or fail (RealHost).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qov::testing {

struct QovRun {
  int exit_code = -1;
  std::string out, err;
};

// Lines joined with a line break after each.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class QovHome {
 public:
  QovHome() : servers_(dir_) {}
  ~QovHome() { stopServers(); }  // the folder goes after its servers
  QovHome(const QovHome&) = delete;
  QovHome& operator=(const QovHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void append(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary | std::ios::app) << text;
  }
  unsigned mode(const std::string& name) const {
    struct stat st {};
    if (::stat(file(name).c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  // The port the home's servers try first (QOV_DEFAULT_PORT of every run).
  int default_port() const { return servers_.default_port(); }

  // The environment of a qov run: this process's without QOV_* and with a plain PATH (version-manager shims
  // cost seconds per Python probe), then QOV_HOME and the home's default port, then `extra`.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv(*e);
      if (kv.rfind("QOV_", 0) == 0 || kv.rfind("PATH=", 0) == 0) continue;
      out.emplace_back(kv);
    }
    out.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    out.push_back("QOV_HOME=" + dir_);
    out.push_back(servers_.default_port_env());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // Runs `program` (default: the build tree's qov) to its end.
  QovRun qov(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
             const std::string& program = QOV_BINARY_DIR "/bin/qov") const {
    proc::Options o;
    o.argv = {program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.inherit_env = false;
    o.env = env(extra_env);
    o.timeout = std::chrono::seconds(240);
    QovRun r;
    auto done = proc::run(o);
    if (!done) {
      r.err = done.error().message();
      return r;
    }
    r.exit_code = done->exit_code;
    r.out = done->out;
    r.err = done->err;
    return r;
  }

  // Starts qov in the background with its output and error appended to `out_file`.
  Result<pid_t> spawn_qov(const std::vector<std::string>& args, const std::string& out_file) const {
    proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.inherit_env = false;
    o.env = env();
    o.stdout_to = proc::Redirect::append(out_file);
    o.stderr_to = proc::Redirect::to_stdout();
    return proc::spawn(o);
  }

  // server.json as JSON, or null when there is none.
  Json runtime() const {
    Json j = Json::parse(read("server.json"), nullptr, false);
    return j.is_discarded() ? Json() : j;
  }

  // The /health answer on 127.0.0.1:port, or null when nothing answers.
  static Json health(int port) {
    http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    req.timeout = std::chrono::seconds(30);  // a loaded machine answers slowly; a closed port at once
    auto r = http::send_direct(req);
    if (!r || r->status != 200) return Json();
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }

  // Ends every server of this home.
  void stopServers() { servers_.stop_all(); }

 private:
  TempDir temp_{"qov-user"};
  std::string dir_ = temp_.dir();
  RealHost servers_;
};

}  // namespace qov::testing
