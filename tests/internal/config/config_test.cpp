/*
 * Checks how Load, Save and the runtime-record helpers turn config.toml, server.json and the
 * QOV_PORT, QOV_DEFAULT_PORT, QOV_HOME and HOME variables into a Config, its effective port and
 * its URLs. Most cases build a fresh TempHome, and ScopedEnv sets or clears one variable until it
 * goes out of scope. The port table puts the precedence in one place: a valid QOV_PORT comes
 * first, then a port the user set, then a live local server's record, then the default. Later
 * groups pin the saved file's exact text and modes, the parse errors, and which server.json
 * records count.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/internal/config/temp_home.h"

namespace qov::config {
namespace {

using qov::testing::dead_pid;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;

// Reads the whole file in binary mode so the saved text compares byte for byte; a file that cannot
// be opened yields an empty string.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps only the permission bits, setuid, setgid and sticky included, so 0600 compares directly;
// if stat fails the expectation records the path and the zeroed struct gives 0.
mode_t mode_of(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// ---- the port and host rules, one table ----------------------------------------------------------------------

enum class Server { None, Live, LiveOtherUser, Dead, PortZero };

// One row of the port table: file is the config.toml text, server picks what server.json holds and
// whose pid it names, env_port is QOV_PORT (nullopt leaves it unset), and the want fields are the
// four answers the loaded Config must give.
struct PortCase {
  const char* name;
  const char* file;  // config.toml, or nullptr for none
  Server server;
  int server_port;
  std::optional<std::string> env_port;
  int want_port;
  const char* want_source;
  bool want_explicit;
  bool want_automatic;
};

TEST(ConfigTable, EffectivePortSourceAndAutomatic) {
  // Port 8000 on a local host reads as a leftover default, not a choice: it is neither explicit
  // nor non-automatic, it yields to a live server's port, and with no server it stays the
  // effective port under the source "default". The same 8000 is explicit when marked or when the
  // host is remote, and another positive number such as 9000 is explicit without the mark.
  const PortCase cases[] = {
      {"nothing at all", nullptr, Server::None, 0, std::nullopt, 47800, "default", false, true},
      {"old default 8000 on localhost", "[server]\nport = 8000\nhost = \"localhost\"\n", Server::None, 0,
       std::nullopt, 8000, "default", false, true},
      {"old default 8000 with a live server", "[server]\nport = 8000\n", Server::Live, 51234, std::nullopt, 51234,
       "the running server", false, true},
      {"8000 on a remote address", "[server]\nport = 8000\nhost = \"10.0.0.5\"\n", Server::None, 0, std::nullopt,
       8000, "set by you", true, false},
      {"8000 marked explicit", "[server]\nport = 8000\nport_explicit = true\n", Server::Live, 51234, std::nullopt,
       8000, "set by you", true, false},
      {"9000 is explicit without the mark", "[server]\nport = 9000\n", Server::Live, 51234, std::nullopt, 9000,
       "set by you", true, false},
      {"QOV_PORT with blanks wins", "[server]\nport = 9000\nport_explicit = true\n", Server::Live, 51234,
       std::string(" 9200 \t"), 9200, "QOV_PORT", true, false},
      {"QOV_PORT 0 ignored", nullptr, Server::None, 0, std::string("0"), 47800, "default", false, true},
      {"QOV_PORT 70000 ignored", nullptr, Server::None, 0, std::string("70000"), 47800, "default", false, true},
      {"QOV_PORT word ignored", nullptr, Server::None, 0, std::string("http"), 47800, "default", false, true},
      {"live server on automatic port", nullptr, Server::Live, 51234, std::nullopt, 51234, "the running server",
       false, true},
      {"dead server ignored", nullptr, Server::Dead, 51234, std::nullopt, 47800, "default", false, true},
      {"server.json with port 0 ignored", nullptr, Server::PortZero, 0, std::nullopt, 47800, "default", false,
       true},
      {"remote host never reads server.json", "[server]\nhost = \"10.0.0.5\"\n", Server::Live, 51234, std::nullopt,
       47800, "default", false, true},
      {"negative port is not explicit", "[server]\nport = -5\nport_explicit = true\n", Server::Live, 51234,
       std::nullopt, 51234, "the running server", false, true},
      {"another user's server process is live", nullptr, Server::LiveOtherUser, 40001, std::nullopt, 40001,
       "the running server", false, true},
  };
  // Each row gets its own home and its own QOV_PORT, so a server.json or a variable left by one
  // row cannot change the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScopedEnv env("QOV_PORT", c.env_port);
    if (c.file) home.write("config.toml", c.file);
    switch (c.server) {
      case Server::None: break;
      // Our own pid makes the record live, since this process runs for the whole check.
      case Server::Live: home.write_runtime(c.server_port, ::getpid()); break;
      // pid 1 belongs to another user when the tests do not run as root; it is alive either way.
      case Server::LiveOtherUser: home.write_runtime(c.server_port, 1); break;
      // dead_pid forks a child that exits and is reaped, so the id names no running process and
      // the record must be ignored.
      case Server::Dead: home.write_runtime(c.server_port, dead_pid()); break;
      // The pid is live, so only the port 0 causes the record to be refused and the default to
      // apply.
      case Server::PortZero: home.write_runtime(0, ::getpid()); break;
    }
    // Load must succeed in every row; the port answers are worked out on the returned Config
    // rather than stored in server.port.
    auto cfg = Load();
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->EffectivePort(), c.want_port);
    EXPECT_EQ(cfg->PortSource(), c.want_source);
    EXPECT_EQ(cfg->PortIsExplicit(), c.want_explicit);
    EXPECT_EQ(cfg->PortIsAutomatic(), c.want_automatic);
    EXPECT_EQ(cfg->BaseURL(), cfg->server.scheme + "://" + cfg->server.host + ":" + std::to_string(c.want_port));
  }
}

// QOV_DEFAULT_PORT stands in for 47800 (tests keep their servers off the machine's port with it), and only there.
TEST(ConfigTable, DefaultPortFromTheEnvironment) {
  // want_default is DefaultPort() alone and want_effective is what Load then settles on.
  // QOV_DEFAULT_PORT is trimmed like QOV_PORT and must fall in 1..65535, so "0", "70000" and
  // "word" all leave 47800.
  struct Case {
    const char* value;
    bool live_server;
    std::optional<std::string> env_port;
    int want_default;
    int want_effective;
  } cases[] = {
      {" 51000 ", false, std::nullopt, 51000, 51000}, {"0", false, std::nullopt, 47800, 47800},
      {"70000", false, std::nullopt, 47800, 47800},   {"word", false, std::nullopt, 47800, 47800},
      {"51000", true, std::nullopt, 51000, 40001},    {"51000", false, std::string("9200"), 51000, 9200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempHome home;
    ScopedEnv preferred("QOV_DEFAULT_PORT", c.value);
    ScopedEnv env("QOV_PORT", c.env_port);
    // A live record on 40001 beats the 51000 default, and in another row QOV_PORT 9200 beats it
    // too, so the variable only replaces the last fallback.
    if (c.live_server) home.write_runtime(40001, ::getpid());
    EXPECT_EQ(DefaultPort(), c.want_default);
    auto cfg = Load();
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->EffectivePort(), c.want_effective);
  }
}

TEST(ConfigTable, LocalHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {"[::1]", true},
      {"::1", true},
      {"[[::1]]", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.254", true},
      {"::ffff:127.0.0.1", true},
      {"localhost.localdomain", false},
      {"localhost.example.org", false},
      {"127.0.0.1.example.org", false},
      {"0.0.0.0", false},
      {"10.0.0.5", false},
      {"128.0.0.1", false},
      {"::", false},
      {"::2", false},
      {"[::1]:8000", false},
      {"127.0.0.1:8000", false},
      {"127.1", false},
      {"example.com", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(IsLocalHost(host), local) << "host " << host;
}

TEST(Config, DefaultsAndURLs) {
  // With no config.toml, server.port stays 0 and port_explicit false, and the URLs then carry the
  // 47800 default instead of the stored 0.
  TempHome home;
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->server.host, "localhost");
  EXPECT_EQ(cfg->server.port, 0);
  EXPECT_FALSE(cfg->server.port_explicit);
  EXPECT_EQ(cfg->server.scheme, "http");
  EXPECT_EQ(cfg->tui.theme, "dark");
  EXPECT_DOUBLE_EQ(cfg->tui.refresh_interval, 1.0);
  EXPECT_EQ(cfg->BaseURL(), "http://localhost:47800");
  EXPECT_EQ(cfg->WSURL(), "ws://localhost:47800");

  // A copy is edited by hand to show the URLs read the fields directly. WSURL turns http into ws
  // and only the lowercase https into wss, so "HTTPS" gives ws.
  Config c = *cfg;
  c.server.scheme = "https";
  c.server.host = "example.com";
  c.server.port = 443;
  EXPECT_EQ(c.BaseURL(), "https://example.com:443");
  EXPECT_EQ(c.WSURL(), "wss://example.com:443");
  c.server.scheme = "HTTPS";
  EXPECT_EQ(c.WSURL(), "ws://example.com:443");
}

TEST(Config, RuntimeHomeFollowsQovHomeThenHome) {
  {
    // A non-empty QOV_HOME is the runtime home itself, and config.toml and server.json sit
    // directly inside it.
    ScopedEnv qh("QOV_HOME", std::string("/tmp/somewhere"));
    EXPECT_EQ(RuntimeHome(), "/tmp/somewhere");
    EXPECT_EQ(path(), "/tmp/somewhere/config.toml");
    EXPECT_EQ(RuntimeFile(), "/tmp/somewhere/server.json");
  }
  {
    // An empty QOV_HOME counts as unset, so HOME/.qov is used.
    ScopedEnv qh("QOV_HOME", std::string(""));
    ScopedEnv h("HOME", std::string("/home/someone"));
    EXPECT_EQ(RuntimeHome(), "/home/someone/.qov");
  }
  {
    // With neither variable set the home is the relative path .qov.
    ScopedEnv qh("QOV_HOME", std::nullopt);
    ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(RuntimeHome(), ".qov");
  }
}

// ---- the file ------------------------------------------------------------------------------------------------

TEST(ConfigFile, SaveWritesWholeFileInOrderAndLoadsBack) {
  TempHome home;
  Config c;
  c.server.host = "127.0.0.1";
  c.server.port = 9100;
  c.server.port_explicit = true;
  c.server.server_dir = "/opt/qov \"server\"";
  c.tui.refresh_interval = 2.5;
  c.auth.access_token = "tok\\en\n";
  c.auth.username = "ünïcode";
  ASSERT_TRUE(Save(c).ok());
  // Save writes every key in a fixed order, with the sections server, tui and auth split by a
  // blank line and keys indented two spaces. Empty strings are still written as "", and
  // port_explicit appears only because it is true.
  EXPECT_EQ(slurp(path()),
            "[server]\n"
            "  host = \"127.0.0.1\"\n"
            "  port = 9100\n"
            "  port_explicit = true\n"
            "  scheme = \"http\"\n"
            "  server_dir = \"/opt/qov \\\"server\\\"\"\n"
            "\n[tui]\n"
            "  theme = \"dark\"\n"
            "  refresh_interval = 2.5\n"
            "\n[auth]\n"
            "  access_token = \"tok\\\\en\\n\"\n"
            "  refresh_token = \"\"\n"
            "  user_id = \"\"\n"
            "  username = \"ünïcode\"\n");
  // The saved file must load back to the same values, so each escape Save writes is one the parser
  // undoes.
  auto back = Load();
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->server.host, c.server.host);
  EXPECT_EQ(back->server.port, 9100);
  EXPECT_TRUE(back->server.port_explicit);
  EXPECT_EQ(back->server.server_dir, c.server.server_dir);
  EXPECT_DOUBLE_EQ(back->tui.refresh_interval, 2.5);
  EXPECT_EQ(back->auth.access_token, c.auth.access_token);
  EXPECT_EQ(back->auth.username, c.auth.username);
}

TEST(ConfigFile, PortExplicitLeftOutWhenFalseAndFloatsKeepAPoint) {
  TempHome home;
  Config c;
  // The whole number 3 must still be written as 3.0 so it reads back as a float and not an
  // integer.
  c.tui.refresh_interval = 3;
  ASSERT_TRUE(Save(c).ok());
  std::string text = slurp(path());
  EXPECT_EQ(text.find("port_explicit"), std::string::npos);
  EXPECT_NE(text.find("refresh_interval = 3.0\n"), std::string::npos);
}

TEST(ConfigFile, ModesAreSetAlsoWhenTheFileExisted) {
  TempHome home;
  // Pointing QOV_HOME two levels below a fresh folder shows that Save creates the missing parents.
  std::string sub = home.dir() + "/nested/deeper";
  ScopedEnv qh("QOV_HOME", sub);
  ASSERT_TRUE(Save(Config{}).ok());
  EXPECT_EQ(mode_of(sub), 0755u);
  EXPECT_EQ(mode_of(path()), 0600u);
  // Loosening the mode by hand and saving again proves Save sets 0600 on a file that already
  // exists, not only on a new one.
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  ASSERT_TRUE(Save(Config{}).ok());
  EXPECT_EQ(mode_of(path()), 0600u);
  // No temporary file is left beside it.
  int files = 0;
  // Counting every entry, not only regular files, also catches a stray folder left in the home.
  for (auto& e : std::filesystem::directory_iterator(sub)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(ConfigFile, UnknownKeysAndTablesAreIgnoredAndMissingKeysKeepDefaults) {
  TempHome home;
  // An unknown key inside [server] and a whole unknown [extra] table are skipped without error,
  // and the integer 2 is accepted for the float refresh_interval.
  home.write("config.toml",
             "[server]\nhost = \"box\"\ncolour = \"red\"\n[extra]\nthing = 1\n[tui]\nrefresh_interval = 2\n");
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->server.host, "box");
  EXPECT_EQ(cfg->server.scheme, "http");
  EXPECT_EQ(cfg->tui.theme, "dark");
  EXPECT_DOUBLE_EQ(cfg->tui.refresh_interval, 2.0);
}

TEST(ConfigFile, InvalidTomlIsAParseErrorWithWhatWasDecoded) {
  TempHome home;
  // The table header lacks its closing bracket, so parsing fails before any key is decoded and c
  // keeps the defaults it was built with.
  home.write("config.toml", "[server\nhost = 1\n");
  Config c;
  // Load(c) fills the caller's Config and returns only a status, so the test can see how far
  // decoding got before it failed.
  auto s = Load(c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("config parse error: ", 0), 0u) << s.error().message();
  EXPECT_EQ(c.server.host, "localhost");

  // A wrong type stops decoding at that key; keys before it are kept.
  home.write("config.toml", "[server]\nhost = \"box\"\nport = \"eighty\"\nscheme = \"https\"\n");
  s = Load(c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "config parse error: toml: line 3 (last key \"server.port\"): incompatible types: TOML value has type "
            "string; destination has type integer");
  EXPECT_EQ(c.server.host, "box");
  // scheme comes after the bad key and is never applied, so c ends up mixing decoded and default
  // values.
  EXPECT_EQ(c.server.scheme, "http");
}

TEST(ConfigFile, UnreadableFileGivesTheReadErrorAndDefaults) {
  TempHome home;
  // A folder in place of the file cannot be read, also as root.
  std::filesystem::create_directory(home.file("config.toml"));
  Config c;
  // A non-default host set beforehand shows that a failed read resets c to defaults instead of
  // keeping its old contents.
  c.server.host = "junk";
  auto s = Load(c);
  ASSERT_FALSE(s.ok());
  // A read failure is not reported as a parse error, and its message carries the file's path.
  EXPECT_EQ(s.error().message().find("config parse error"), std::string::npos);
  EXPECT_NE(s.error().message().find(home.file("config.toml")), std::string::npos) << s.error().message();
  EXPECT_EQ(c.server.host, "localhost");
}

// ---- server.json ---------------------------------------------------------------------------------------------

TEST(Runtime, ReadsALiveRecord) {
  TempHome home;
  // write_runtime stores fixed service, instance, owner and start-time fields beside the given
  // port and pid, and ReadRuntime must return all six.
  home.write_runtime(51234, ::getpid());
  auto rt = ReadRuntime();
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ(rt->port, 51234);
  EXPECT_EQ(rt->pid, ::getpid());
  EXPECT_EQ(rt->service, "qov-server");
  EXPECT_EQ(rt->instance, "abc");
  EXPECT_EQ(rt->owner, "qov");
  EXPECT_EQ(rt->started_at, "2026-01-01T00:00:00Z");
}

TEST(Runtime, StaleOrBrokenRecordsCountAsNoServer) {
  const std::string pid = std::to_string(::getpid());
  // A record must be a JSON object with an integer port in 1..65535 and a pid that is positive and
  // alive. An instance of the wrong type also rejects the whole record, and every failure reads as
  // no server, not as an error.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{port: 1"},
      {"not an object", "[1,2]"},
      {"port 0", "{\"port\":0,\"pid\":" + pid + "}"},
      {"port too large", "{\"port\":65536,\"pid\":" + pid + "}"},
      {"port as text", "{\"port\":\"51234\",\"pid\":" + pid + "}"},
      {"port as fraction", "{\"port\":51234.5,\"pid\":" + pid + "}"},
      {"no pid", "{\"port\":51234}"},
      {"negative pid", "{\"port\":51234,\"pid\":-1}"},
      {"dead pid", "{\"port\":51234,\"pid\":" + std::to_string(dead_pid()) + "}"},
      {"instance of wrong type", "{\"port\":51234,\"pid\":" + pid + ",\"instance\":5}"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempHome home;
    home.write("server.json", text);
    EXPECT_FALSE(ReadRuntime().has_value());
  }
  TempHome home;
  // A missing server.json gives no value, just like a broken one.
  EXPECT_FALSE(ReadRuntime().has_value()) << "missing file";
}

TEST(Runtime, PidAlive) {
  // Zero and negative ids are never alive; pid 1 is, whatever user owns it, which the
  // LiveOtherUser row above relies on.
  EXPECT_FALSE(pidAlive(0));
  EXPECT_FALSE(pidAlive(-3));
  EXPECT_TRUE(pidAlive(::getpid()));
  EXPECT_TRUE(pidAlive(1));
  EXPECT_FALSE(pidAlive(dead_pid()));
}

TEST(Runtime, EnvPort) {
  // QOV_PORT is trimmed and may carry a leading +, but otherwise must be plain decimal in
  // 1..65535. Anything else, unset and empty included, gives 0, which the port table treats as no
  // override.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 0}, {std::string(""), 0},    {std::string("9200"), 9200}, {std::string("  9200\n"), 9200},
      {std::string("+80"), 80}, {std::string("1"), 1}, {std::string("65535"), 65535}, {std::string("65536"), 0},
      {std::string("0"), 0},    {std::string("-1"), 0},    {std::string("0x50"), 0},  {std::string("92 00"), 0},
      {std::string("abc"), 0},
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv env("QOV_PORT", value);
    EXPECT_EQ(envPort(), want) << (value ? *value : "<unset>");
  }
}

}  // namespace
}  // namespace qov::config
