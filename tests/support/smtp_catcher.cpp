/*
 * Runs aiosmtpd as a local mail catcher and reads back what it received. The constructor spawns it
 * on a free loopback port with a Mailbox handler under the catcher's directory and waits until the
 * port accepts. mails() reads the delivered files, and wait_for() polls mails() until enough have
 * arrived.
 */
#include "tests/support/smtp_catcher.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/process.h"
#include "tests/support/real_host.h"

namespace qov::testing {

SmtpCatcher::SmtpCatcher() : dir_("qov-smtp"), port_(free_port()) {
  proc::Options o;
  // Debian's own python3, where python3-aiosmtpd is installed (a python3 earlier on PATH may not have it).
  o.argv = {"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_), "-c",
            "aiosmtpd.handlers.Mailbox", dir_.file("box")};
  o.stdout_to = proc::Redirect::append(dir_.file("smtp.log"));
  o.stderr_to = proc::Redirect::append(dir_.file("smtp.log"));
  auto pid = proc::spawn(o);
  if (!pid) throw std::runtime_error("cannot start aiosmtpd: " + pid.error().message());
  pid_ = *pid;
  // Up to 600 tries 100 ms apart, about 60 s, ending early when the process has exited.
  for (int i = 0; i < 600; ++i) {
    if (loopback_accepts(port_)) return;
    if (!proc::alive(pid_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)proc::terminate_group(pid_, std::chrono::seconds(5));
  throw std::runtime_error("aiosmtpd did not start (is python3-aiosmtpd installed?): " + dir_.read("smtp.log"));
}

SmtpCatcher::~SmtpCatcher() {
  if (pid_ > 0) (void)proc::terminate_group(pid_, std::chrono::seconds(5));
}

std::vector<std::string> SmtpCatcher::mails() const {
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
  std::error_code ec;
  // A missing box/new directory sets ec and yields no mails rather than throwing.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "box" / "new", ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    found.emplace_back(e.last_write_time(ec), ss.str());
  }
  // Sorted by write time, so mails come in delivery order. Equal times fall back to comparing the
  // text.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::vector<std::string> SmtpCatcher::wait_for(size_t count, std::chrono::milliseconds wait) const {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto m = mails();
    // Checks at least once, and at the deadline returns whatever it has, possibly fewer than
    // count.
    if (m.size() >= count || std::chrono::steady_clock::now() >= end) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qov::testing
