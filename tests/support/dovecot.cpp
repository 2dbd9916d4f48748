/*
 * Runs a private Dovecot IMAP server for tests. The constructor fills a temporary directory with a
 * certificate signed by a test CA, a password file holding one user, and a config that listens on
 * two free loopback ports, one plain and one TLS, then starts dovecot and polls until both ports
 * accept. If dovecot dies or never opens them, the process group is terminated and the logs are
 * thrown as the error. doveadm runs against the same config to store raw messages in the user's
 * INBOX and to read back UIDs and flags; the destructor stops the server.
 */
#include "tests/support/dovecot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "lib/process.h"
#include "tests/support/real_host.h"
#include "tests/support/test_site.h"

namespace qov::testing {

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

// Looks up the effective user's passwd entry and throws if it has none.
std::string own_user() {
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr) throw std::runtime_error("this process's user has no name");
  return pw->pw_name;
}

}  // namespace

// Both dovecot and doveadm must be executable, since the class starts one and calls the other.
bool Dovecot::installed() { return ::access(kDovecot, X_OK) == 0 && ::access("/usr/bin/doveadm", X_OK) == 0; }

// free_port may return the same number twice, so the TLS port is redrawn until it differs from the
// plain one.
Dovecot::Dovecot(const std::string& user, const std::string& password)
    : dir_("qov-imap"), user_(user), password_(password), plain_port_(free_port()), tls_port_(free_port()) {
  while (tls_port_ == plain_port_) tls_port_ = free_port();
  // Root runs the mail processes as nobody (dovecot refuses mail access as root) and the helpers as dovecot's own
  // users; anyone else runs everything as themselves.
  const bool root = ::geteuid() == 0;
  const std::string internal = root ? "dovecot" : own_user();
  const std::string login = root ? "dovenull" : own_user();
  const std::string mail_user = root ? "nobody" : own_user();
  ::chmod(dir_.dir().c_str(), 0755);
  TestCa ca;
  // A certificate for the loopback address, valid for 30 x 86400 seconds, or thirty days.
  const TestCert leaf = ca.leaf("127.0.0.1", 30L * 86400);
  dir_.write("ca.pem", ca.pem());
  dir_.write("cert.pem", leaf.cert_pem);
  dir_.write("key.pem", leaf.key_pem);
  ::chmod(dir_.file("key.pem").c_str(), 0600);
  // One line of user:{PLAIN}password, read by the passwd-file passdb with scheme=PLAIN.
  dir_.write("passwd", user_ + ":{PLAIN}" + password_ + "\n");
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "state");
  // As root, the home tree is handed to nobody so mail processes running as that user can create
  // each Maildir.
  if (root) {
    const passwd* pw = ::getpwnam(mail_user.c_str());
    if (pw == nullptr) throw std::runtime_error("no user " + mail_user);
    if (::chown(dir_.file("home").c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
  }
  const std::string d = dir_.dir();
  dir_.write("dovecot.conf",
             "base_dir = " + d + "/run\n"
             "state_dir = " + d + "/state\n"
             "log_path = " + d + "/dovecot.log\n"
             "protocols = imap\n"
             "listen = 127.0.0.1\n"
             "ssl = yes\n"
             "ssl_cert = <" + d + "/cert.pem\n"
             "ssl_key = <" + d + "/key.pem\n"
             "disable_plaintext_auth = no\n"
             "auth_mechanisms = plain login\n"
             "mail_location = maildir:~/Maildir\n"
             "first_valid_uid = 1\n"
             "default_internal_user = " + internal + "\n"
             "default_login_user = " + login + "\n"
             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + d + "/passwd\n}\n"
             "userdb {\n  driver = static\n  args = uid=" + mail_user + " gid=" +
             std::to_string(root ? ::getpwnam(mail_user.c_str())->pw_gid : ::getegid()) + " home=" + d +
             "/home/%u\n}\n"
             "service imap-login {\n"
             "  inet_listener imap {\n    address = 127.0.0.1\n    port = " + std::to_string(plain_port_) + "\n  }\n"
             "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " + std::to_string(tls_port_) +
             "\n    ssl = yes\n  }\n"
             "}\n");
  proc::Options o;
  // -F keeps dovecot in the foreground, so pid_ is the master process whose group is later
  // terminated.
  o.argv = {kDovecot, "-F", "-c", dir_.file("dovecot.conf")};
  o.stdout_to = proc::Redirect::append(dir_.file("out.log"));
  o.stderr_to = proc::Redirect::append(dir_.file("out.log"));
  auto pid = proc::spawn(o);
  if (!pid) throw std::runtime_error("cannot start dovecot: " + pid.error().message());
  pid_ = *pid;
  // Up to 600 checks 100 ms apart, about a minute, stopping early once the process has died.
  for (int i = 0; i < 600; ++i) {
    if (loopback_accepts(plain_port_) && loopback_accepts(tls_port_)) return;
    if (!proc::alive(pid_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)proc::terminate_group(pid_, std::chrono::seconds(10));
  throw std::runtime_error("dovecot did not start: " + dir_.read("out.log") + dir_.read("dovecot.log"));
}

Dovecot::~Dovecot() {
  // A constructor that throws never reaches this destructor, which is why the failure path stops
  // the process group itself.
  if (pid_ > 0) (void)proc::terminate_group(pid_, std::chrono::seconds(10));
}

// Runs doveadm with this server's config and returns its stdout; throws if it cannot start or
// exits unsuccessfully, with stderr in the message.
std::string Dovecot::doveadm(const std::vector<std::string>& args, const std::string& input) const {
  proc::Options o;
  o.argv = {"/usr/bin/doveadm", "-c", dir_.file("dovecot.conf")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.input = input;
  o.timeout = std::chrono::seconds(60);
  auto out = proc::run(o);
  if (!out) throw std::runtime_error("cannot run doveadm: " + out.error().message());
  if (!out->success()) throw std::runtime_error("doveadm failed: " + out->err);
  return out->out;
}

void Dovecot::save(const std::string& raw) const { doveadm({"save", "-u", user_, "-m", "INBOX"}, raw); }

// Returns doveadm's text listing the UID and flags of every INBOX message.
std::string Dovecot::flags() const {
  return doveadm({"fetch", "-u", user_, "uid flags", "mailbox", "INBOX", "all"}, "");
}

}  // namespace qov::testing
