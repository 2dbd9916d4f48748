/*
 * Implements the shared helpers on top of the go:: ports and nlohmann JSON. The lookups return
 * empty text, a shared null or an empty list instead of failing on a missing key or a wrong type,
 * and the display helpers mask text through repl::Mask. tildePath relies on two private helpers:
 * cleaned normalises a path lexically, and homeFolder locates the home folder.
 */
#include "cmd/helpers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cmd/root.h"
#include "internal/repl/mask.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"
#include "lib/go/os.h"
#include "lib/go/text.h"

namespace qov::cmd {
namespace {

// A path as Go's filepath.Clean leaves it, for comparing two absolute paths.
std::filesystem::path cleaned(std::string_view p) {
  // lexically_normal folds "." and ".." without touching the disk, so "/home/u/./a/../b/" becomes
  // "/home/u/b/"; the loop then drops trailing slashes but keeps a lone "/".
  std::string s = std::filesystem::path(std::string(p)).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string homeFolder() {
  std::string home = go::Getenv("HOME");
  if (!home.empty()) return home;
  // With HOME unset or empty, the password entry of the real user id is used; "" means no home
  // folder, and tildePath then only masks.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

}  // namespace

Result<Backend> backend() {
  auto cfg = buildConfig();
  if (!cfg) return cfg.error();
  return Backend{api::Client::New(cfg->BaseURL()), cfg->WSURL()};
}

std::string formatJSON(const Json& value) { return go::json::MarshalIndent(value, "", "  "); }

std::string cutBytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t keep = limit < 3 ? 0 : limit - 3;
  // Step back over continuation bytes so that the cut falls before a character's first byte.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep)) + "...";
}

void printJSON(const Json& value) {
  go::WriteAll(stdout, formatJSON(value));
  go::WriteAll(stdout, "\n");
}

std::string str(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return go::Sprintf("%v", value);
}

std::string str(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(std::string(key));
  if (it == object.end()) return "";
  return str(*it);
}

bool isTTY() { return ::isatty(STDIN_FILENO) == 1; }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string clip(std::string_view text, std::size_t n) { return go::Clip(text, n < 1 ? 1 : n); }

std::string plain(std::string_view text) {
  std::string s = repl::Mask(text);
  const std::string dash = " \u2014 ";
  std::string out;
  size_t pos = 0;
  // Each pass copies the text before the next " — " and writes ": " in its place, then resumes
  // past the dash's bytes, so "a — b" becomes "a: b".
  for (size_t at; (at = s.find(dash, pos)) != std::string::npos; pos = at + dash.size()) {
    out.append(s, pos, at - pos);
    out += ": ";
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string tildePath(std::string_view path) {
  const std::string home = homeFolder();
  if (!home.empty() && !path.empty() && path.front() == '/' && home.front() == '/') {
    // With the home folder /home/u, "/home/u/x" yields "x" and so "~/x". "/etc" yields "../../etc"
    // and falls through to masking, as does an empty result.
    std::filesystem::path rel = cleaned(path).lexically_relative(cleaned(home));
    std::string r = rel.string();
    if (!r.empty() && r.rfind("..", 0) != 0) return "~/" + r;
  }
  return repl::Mask(path);
}

const Json& member(const Json& object, std::string_view key) {
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(std::string(key));
  return it == object.end() ? none : *it;
}

std::vector<Json> objectsOf(const Json& object, std::string_view key) {
  std::vector<Json> out;
  if (!object.is_object()) return out;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

}  // namespace qov::cmd
