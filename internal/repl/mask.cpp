/*
 * Hides private details in text shown by the chat, and turns agent steps into short progress
 * phrases. NewMasker compiles the rules for one home folder, set of personal names and host names
 * into a Masker. Masker::Mask runs a fixed chain of regex substitutions over the text, where each
 * step sees the output of the step before. The shared patterns are function-local statics,
 * compiled on first use. thisComputer reads HOME, the passwd entry and the host name, and the free
 * Mask keeps one such Masker for the whole process.
 */
#include "internal/repl/mask.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "lib/go/os.h"
#include "lib/py/str.h"

namespace qov::repl {

namespace {

constexpr const char* kKey = "(a key, hidden)";
constexpr const char* kEmail = "(an e-mail address)";
constexpr const char* kProjectFolder = "the project folder";
constexpr const char* kFile = "(a file on this computer)";
constexpr const char* kThisComputer = "this computer";
constexpr const char* kYou = "you";

// The \1 puts back the character that usersPattern captured before "/Users", so a preceding blank
// or bracket survives the replacement.
constexpr const char* kUsersFile = R"(\1(a file on this computer))";

// A project folder in the user's projects folder under `root`, optionally inside `quote`. Inside quotes the folder
// name runs to the closing quote; bare, it ends at white space unless the words reach a "/" (or "\\") that is not
// part of a web address ("My Bakery/index.html", but not "bakery and the preview at http://...").
py::re::Pattern projectPattern(const std::string& root, std::string_view quote) {
  // The same quote both opens and closes the match, so an empty quote gives the bare form.
  std::string p(quote);
  p += root;
  p += R"re([/\\]Qov ?Projects[/\\])re";
  // The bare form allows blanks only when a separator follows, and excludes ":" so that a "http:"
  // word stops the name. Example: "~/Qov Projects/My Bakery/index.html" takes "My Bakery/".
  p += quote.empty() ? R"re((?:[^/\\\r\n"'`:]+(?=[/\\])|[^/\\\s"'`]+))re" : R"re([^/\\\r\n"'`]+)re";
  p += R"re([/\\]?)re";
  p += quote;
  return py::re::compile(p);
}

// The text as a whole word (not next to a word character), any case.
py::re::Pattern wholeWord(std::string_view word) {
  // Lookarounds are used instead of \b so the test still holds when the word itself starts or ends
  // with a non-word character.
  return py::re::compile(R"((?<!\w))" + py::re::escape(word) + R"((?!\w))", py::re::IGNORECASE);
}

bool hasText(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

const py::re::Pattern& keyPattern() {
  static const py::re::Pattern p = py::re::compile(
      R"re(\bsk-(?:ant-|proj-)?[A-Za-z0-9_-]{12,})re"
      R"re(|\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,})re"
      R"re(|\bgh[pousr]_[A-Za-z0-9]{20,})re"
      R"re(|\bxox[abprs]-[A-Za-z0-9-]{10,})re"
      R"re(|\bAKIA[A-Z0-9]{16}\b)re"
      R"re(|\bAIza[A-Za-z0-9_-]{30,})re"
      R"re(|\bre_[A-Za-z0-9_]{20,})re"
      R"re(|\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]+)re"
      R"re(|(?i:bearer)\s+[A-Za-z0-9._-]{16,})re");
  return p;
}

const py::re::Pattern& emailPattern() {
  // The domain takes letters, digits, dots and hyphens, and must end in a top-level part of two or
  // more letters.
  static const py::re::Pattern p = py::re::compile(R"re(\b[\w.%+-]+@(?:[^\W_]|[.-])+\.[^\W\d_]{2,}\b)re");
  return p;
}

const py::re::Pattern& workspacePattern() {
  // Matches the work folder plus the two folder levels below it and an optional trailing
  // separator, and the whole match is deleted.
  static const py::re::Pattern p = py::re::compile(
      R"re((?:[A-Za-z]:|~)?[/\\][^\s"'`]*[/\\]data[/\\](?:assistant_workspaces|deploy_stage))re"
      R"re([/\\][^/\\\s]+[/\\][^/\\\s]+[/\\]?)re");
  return p;
}

const py::re::Pattern& filePattern() {
  // A path runs until white space, a quote, a backtick or a closing bracket. It never starts after a word character,
  // ":" or "/": the path of a web address (https://example.com/home/about) is not a file of this computer.
  static const py::re::Pattern p = py::re::compile(
      R"re((?<![\w:/])(?:(?:/Users|/Volumes|/private|/var/folders|/tmp|/opt/homebrew|/home)/[^\s"'`)\]]+)re"
      R"re(|~[/\\][^\s"'`)\]]*)re"
      R"re(|\b[A-Za-z]:\\[^\s"'`)\]]+))re");
  return p;
}

const py::re::Pattern& usersPattern() {
  static const py::re::Pattern p = py::re::compile(R"re((^|[^\w/])/Users\b)re");
  return p;
}

Masker NewMasker(std::string_view home, const std::vector<std::string>& names,
                 const std::vector<std::string>& hosts) {
  std::string h(home);
  while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.pop_back();

  // With no home folder, project paths are recognised only under "~".
  const std::string root = h.empty() ? std::string("~") : "(?:" + py::re::escape(h) + "|~)";
  // The initialiser follows the field order: home, names, hosts, then the double-quoted,
  // single-quoted and bare project patterns.
  Masker m{h, {}, {}, projectPattern(root, "\""), projectPattern(root, "'"), projectPattern(root, ""), {}, {}};

  std::vector<std::string> seen;
  for (const auto& name : names) {
    // A blank name would match the blanks between words.
    if (py::strip(name).empty()) continue;
    std::string folded = py::casefold(name);
    // Names are compared by casefold, so "Al" after "al" is skipped.
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    m.names.push_back(wholeWord(name));
  }
  for (const auto& host : hosts) {
    if (py::strip(host).empty() || py::lower(host) == "localhost") continue;
    m.hosts.push_back(host);
    m.hostPatterns.push_back(wholeWord(host));
  }
  // The home folder counts only as a whole path name: /home/al is not the start of /home/alice.
  if (!h.empty()) m.homePattern = py::re::compile(py::re::escape(h) + R"re((?![\w-]))re");
  return m;
}

std::string Masker::Mask(std::string_view text) const {
  if (text.empty()) return std::string();
  // Keys go first, so a token containing "@" or a slash is gone before the e-mail and path rules
  // run.
  std::string s = keyPattern().sub(kKey, text);
  if (hasText(s, "@")) s = emailPattern().sub(kEmail, s);
  if (hasText(s, "assistant_workspaces") || hasText(s, "deploy_stage")) s = workspacePattern().sub("", s);
  if (hasText(s, "Projects")) {
    // Quoted forms run before the bare one, whose result is deleted rather than replaced. For
    // example, "/home/al/Qov Projects/My Bakery/index.html" becomes "index.html".
    s = projQ.sub(kProjectFolder, s);
    s = projQ1.sub(kProjectFolder, s);
    // A path inside a project becomes relative to the project.
    s = projRoot.sub("", s);
  }
  // The home folder is replaced before filePattern so that any path under home, wherever it lives,
  // turns into "~/..." and is then caught by the "~" branch.
  if (homePattern) s = homePattern->sub("~", s);
  s = filePattern().sub(kFile, s);
  // filePattern needs something after "/Users/", so a bare "/Users" is handled here.
  if (hasText(s, "/Users")) s = usersPattern().sub(kUsersFile, s);
  for (const auto& p : hostPatterns) s = p.sub(kThisComputer, s);
  for (const auto& p : names) s = p.sub(kYou, s);
  // Text that was only a project or work folder path has been deleted entirely, so it is shown as
  // the project folder.
  if (s.empty()) s = kProjectFolder;
  return s;
}

std::vector<std::string> personalNames(std::string_view login, std::string_view fullName) {
  std::vector<std::string> names;
  // "DOMAIN\al" gives "al".
  if (auto cut = login.rfind('\\'); cut != std::string_view::npos) login = login.substr(cut + 1);
  names.emplace_back(login);
  // When there is no comma, find returns npos and the whole field is kept.
  fullName = fullName.substr(0, fullName.find(','));
  for (auto& word : py::split(fullName)) {
    if (py::len(word) > 2) names.push_back(std::move(word));
  }
  return names;
}

Masker thisComputer() {
  std::string home = go::Getenv("HOME");
  std::vector<std::string> names;

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the size is indeterminate, in which case a fixed buffer is used.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    // HOME wins, and the passwd folder is used only when HOME is unset or empty.
    if (home.empty() && pw.pw_dir != nullptr) home = pw.pw_dir;
    names = personalNames(pw.pw_name != nullptr ? pw.pw_name : "", pw.pw_gecos != nullptr ? pw.pw_gecos : "");
  }

  std::vector<std::string> hosts;
  char host[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is
  // truncated.
  if (gethostname(host, sizeof host - 1) == 0) {
    hosts.push_back(py::removesuffix(host, ".local"));
  }
  return NewMasker(home, names, hosts);
}

std::string Mask(std::string_view text) {
  static const Masker m = thisComputer();
  return m.Mask(text);
}

// The first matching rule wins, so order matters. For example, "curl localhost/test" under bash
// gives "Trying it out" before the "test" rule is reached.
std::string Friendly(std::string_view type, std::string_view tool, std::string_view text) {
  if (type == "deploy_started") return "Publishing it";
  if (type == "delivery_started") return "Qov is running it, trying it and filming it";
  if (type == "copy_check") return "Checking that the text reads naturally";

  const std::string name = py::lower(tool);
  const std::string low = py::lower(text);
  auto any = [&low](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&low](std::string_view w) { return hasText(low, w); });
  };

  if (name == "ls" || name == "glob" || name == "read" || name == "grep") return "Reading the project";
  if (name == "bash") {
    if (any({"qov_image"})) return "Drawing pictures on this computer";
    if (any({"qov_backend"})) return "Setting up the database";
    if (any({"xcodebuild", "gradlew", "npm run build", "pod install", "swift build", "expo prebuild"}))
      return "Building it";
    if (any({"npm install", "pip install", "npx create", "brew install"})) return "Installing what it needs";
    if (any({"curl", "http.server", "playwright", "uvicorn", "open http"})) return "Trying it out";
    if (any({"tsc", "pytest", "lint", "test"})) return "Checking its work";
    if (any({"ffmpeg", ".wav", "sox"})) return "Making sounds";
    return "Working on the project";
  }
  if (name == "edit" || name == "write" || name == "multiedit") {
    if (any({".html", ".css", ".astro", ".tsx", ".jsx"})) return "Writing the pages";
    // ".js" inside ".json" names a settings file, not code.
    bool js = false;
    for (std::size_t at = low.find(".js"); at != std::string::npos; at = low.find(".js", at + 1)) {
      // Near the end of the text, fewer than five characters are compared, so "app.js" at the end
      // still counts as code.
      if (low.compare(at, 5, ".json") != 0) {
        js = true;
        break;
      }
    }
    if (js || any({".swift", ".kt", ".ts", ".py"})) return "Writing the code";
    if (any({".json", ".yml", ".yaml", ".toml", ".plist"})) return "Setting up the project";
    return "Writing files";
  }
  if (name == "webfetch" || name == "websearch") return "Looking things up online";
  if (name == "todowrite") return "Planning the work";
  // rfind at position 0 is a starts-with test.
  if (name.rfind("mcp__", 0) == 0) return "Using one of Qov's tools";
  return "Working on the project";
}

}  // namespace qov::repl
