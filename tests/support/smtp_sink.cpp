#include "tests/support/smtp_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/process.h"
#include "tests/support/real_host.h"
#include "tests/support/test_site.h"

namespace qov::testing {

namespace {

// An unopened file gives empty text, so a missing events.log reads as no events.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

SmtpSink::SmtpSink(Options options) : options_(std::move(options)), dir_("qov-smtp-sink"), port_(free_port()) {
  TestCa ca;
  const TestCert leaf = ca.leaf("127.0.0.1", 30L * 86400);
  dir_.write("ca.pem", ca.pem());
  dir_.write("cert.pem", leaf.cert_pem);
  dir_.write("key.pem", leaf.key_pem);
  ::chmod(dir_.file("key.pem").c_str(), 0600);
  dir_.write("users.json", qov::Json{{options_.user, options_.password}}.dump());
  proc::Options o;
  // Debian's own python3, where python3-aiosmtpd is installed (a python3 earlier on PATH may not have it).
  o.argv = {"/usr/bin/python3", std::string(QOV_SOURCE_DIR) + "/tests/support/smtp_sink.py", std::to_string(port_),
            dir_.dir()};
  // Without STARTTLS the script is told not to offer it at all.
  if (!options_.starttls) o.argv.push_back("--no-starttls");
  // Both streams append to the same sink.log, whose text goes into the error when startup fails.
  o.stdout_to = proc::Redirect::append(dir_.file("sink.log"));
  o.stderr_to = proc::Redirect::append(dir_.file("sink.log"));
  auto pid = proc::spawn(o);
  if (!pid) throw std::runtime_error("cannot start the SMTP sink: " + pid.error().message());
  pid_ = *pid;
  // At most 600 polls of 100 ms, about 60 s; it returns as soon as the script creates the ready
  // file and stops early once the child has died.
  for (int i = 0; i < 600; ++i) {
    if (std::filesystem::exists(dir_ / "ready")) return;
    if (!proc::alive(pid_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)proc::terminate_group(pid_, std::chrono::seconds(5));
  throw std::runtime_error("the SMTP sink did not start (is python3-aiosmtpd installed?): " + dir_.read("sink.log"));
}

SmtpSink::~SmtpSink() {
  if (pid_ > 0) (void)proc::terminate_group(pid_, std::chrono::seconds(5));
}

// Spool files are named by number; they are sorted numerically because directory order is
// unspecified, so 2.json comes before 10.json. A missing spool folder sets ec and yields no
// messages.
std::vector<qov::Json> SmtpSink::messages() const {
  std::vector<std::pair<int, qov::Json>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "spool", ec)) {
    if (e.path().extension() != ".json") continue;
    found.emplace_back(std::stoi(e.path().stem().string()), qov::Json::parse(file_text(e.path())));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<qov::Json> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Two passes are needed because a peer's later lines decide whether its earlier ones are kept. For
// example, a peer with only "connect" and "closed" is dropped, while one that also sent "ehlo"
// keeps every line, its connect included. Lines without a blank are skipped.
std::vector<std::string> SmtpSink::events() const {
  std::vector<std::pair<std::string, std::string>> lines;  // (peer, event)
  std::map<std::string, bool> spoke;                       // peers that did more than connect and close
  std::istringstream in(file_text(dir_ / "events.log"));
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string peer = line.substr(0, blank), event = line.substr(blank + 1);
    if (event != "connect" && event != "closed") spoke[peer] = true;
    lines.emplace_back(std::move(peer), std::move(event));
  }
  std::vector<std::string> out;
  for (auto& [peer, event] : lines) {
    if (spoke.count(peer)) out.push_back(std::move(event));
  }
  return out;
}

// Rereads the log every 50 ms; at the deadline it returns the events as they are, so the caller
// must still check the count.
std::vector<std::string> SmtpSink::wait_for_event(const std::string& event, size_t count,
                                                  std::chrono::milliseconds wait) const {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto e = events();
    if (static_cast<size_t>(std::count(e.begin(), e.end(), event)) >= count || std::chrono::steady_clock::now() >= end) {
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qov::testing
