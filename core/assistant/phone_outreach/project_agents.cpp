// Agents of a project: what the project's own folder says about its product (the first request of the run that built
// it, its notes files and pages), the site's name, the stored agents that sell for it, and the card of the project
// page and the chat.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <array>
#include <map>
#include <system_error>

#include "core/assistant/phone_outreach/drafts.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBriefChars = 6000;
constexpr size_t kRequestChars = 800;
constexpr size_t kNotesChars = 2000;
constexpr size_t kPageChars = 1800;
constexpr size_t kAskChars = 600;
constexpr size_t kTitleChars = 60;
constexpr int64_t kRunsLooked = 200;

constexpr const char* kFirstRequest =
    "What the user had Qov build for their business (the caller sells this business's own offer, never the website or "
    "app itself): ";
constexpr const char* kAsksNow = "What the user asks for now (this decides what is sold): ";

// ---- Case-insensitive tag names, as Python's re compares them ---------------------------------------------------

// Whether `c` matches the ASCII letter `lower` of a pattern compiled with IGNORECASE: either case, and for "i" also
// the dotted capital I and the dotless i, for "s" also the long s.
bool letter_matches(char32_t c, char lower) {
  if (c == static_cast<char32_t>(lower) || c == static_cast<char32_t>(lower - 'a' + 'A')) return true;
  if (lower == 'i') return c == U'\u0130' || c == U'\u0131';
  if (lower == 's') return c == U'\u017f';
  return false;
}

// The form a back-reference compares under IGNORECASE: the simple lower case (the dotted capital I lowers to "i";
// the dotless i and the long s stay themselves).
char32_t ref_fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  if (c == U'\u0130') return U'i';
  return c;
}

bool word_char(char32_t c) { return c == U'_' || py::isalnum(py::chr(c)); }

// Whether `name` (lower-case ASCII) starts at s[at] in the pattern's caseless sense.
bool name_at(const std::u32string& s, size_t at, std::string_view name) {
  if (at + name.size() > s.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    if (!letter_matches(s[at + k], name[k])) return false;
  }
  return true;
}

// Where "</" + `name` + ">" next starts at or after `from`, the name compared as a back-reference; npos when never.
size_t closing_at(const std::u32string& s, const std::u32string& folded, size_t from) {
  for (size_t k = from; k + folded.size() + 3 <= s.size(); ++k) {
    if (s[k] != U'<' || s[k + 1] != U'/') continue;
    bool same = true;
    for (size_t m = 0; m < folded.size() && same; ++m) same = ref_fold(s[k + 2 + m]) == folded[m];
    if (same && s[k + 2 + folded.size()] == U'>') return k;
  }
  return std::u32string::npos;
}

// Where the element opened by the "<" at s[i] ends (just past its closing tag), for step one of the visible words:
// "(?is)<(script|style|svg|noscript)\b.*?</\1>"; npos when no such element starts there. `closings` remembers, per
// folded element name, where its next closing tag was found, so that many opening tags without one cost no more than
// a single search.
struct NextClosing {
  size_t searched_from;
  size_t at;
};
size_t hidden_element_end(const std::u32string& s, size_t i, std::map<std::u32string, NextClosing>& closings) {
  static constexpr std::array<std::string_view, 4> names = {"script", "style", "svg", "noscript"};
  for (std::string_view name : names) {
    const size_t end_of_name = i + 1 + name.size();
    if (!name_at(s, i + 1, name) || (end_of_name < s.size() && word_char(s[end_of_name]))) continue;
    std::u32string folded;
    for (size_t k = i + 1; k < end_of_name; ++k) folded.push_back(ref_fold(s[k]));
    NextClosing& next = closings.try_emplace(folded, NextClosing{std::u32string::npos, 0}).first->second;
    const bool known = next.searched_from <= end_of_name && (next.at == std::u32string::npos || next.at >= end_of_name);
    if (!known) next = NextClosing{end_of_name, closing_at(s, folded, end_of_name)};
    return next.at == std::u32string::npos ? next.at : next.at + folded.size() + 3;
  }
  return std::u32string::npos;
}

std::u32string drop_hidden_elements(const std::u32string& s) {
  std::map<std::u32string, NextClosing> closings;
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t end = s[i] == U'<' ? hidden_element_end(s, i, closings) : std::u32string::npos;
    if (end == std::u32string::npos) {
      out.push_back(s[i++]);
    } else {
      out.push_back(U' ');
      i = end;
    }
  }
  return out;
}

// Step two, "(?s)<[^>]+>" replaced by one space.
std::u32string drop_tags(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U'<' && i + 1 < s.size() && s[i + 1] != U'>') {
      const size_t close = s.find(U'>', i + 1);
      if (close == std::u32string::npos) {
        out.append(s, i, std::u32string::npos);  // no tag can close after this one either
        break;
      }
      out.push_back(U' ');
      i = close + 1;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Step three: every run of white space one space, both ends trimmed.
std::string fold_space(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  bool gap = false;
  for (char32_t c : s) {
    if (py::is_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return py::from_u32(out);
}

// ---- Files ------------------------------------------------------------------------------------------------------

// A file's text: UTF-8 with undecodable bytes as U+FFFD, CR LF and a lone CR as LF. OSError when it cannot be read.
std::string read_text(const fs::path& p) {
  std::string bytes;
  {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) py::raise_os_error(errno, p);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    const int failed = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (failed != 0) py::raise_os_error(failed, p);
  }
  const std::string text = py::decode_utf8(bytes, py::Errors::Replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// A regular file whose real place is inside the project folder `root` (a link that leads out is not followed).
bool file_inside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && qov::fs::inside(root, p);
}

// The path with each run of "/" folded to one, "." parts dropped and no trailing "/".
std::string normal_form(const std::string& path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out;
  for (const std::string& part : py::split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (!out.empty() || absolute) out += '/';
    out += part;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

std::string rstrip_slashes(const std::string& s) { return py::rstrip(s, "/"); }

// The first paragraph of the prompt of the first run that worked in `root`, or nothing.
std::optional<std::string> first_request(const std::string& root) {
  try {
    sdk::Args limit;
    limit.positional = Json::array({kRunsLooked});
    const Json runs = sdk::import_function("core.assistant.run_log", "list_runs")(limit);
    const Json where = sdk::import_function("core.assistant.run_log", "runs_root")(sdk::Args{});
    if (!runs.is_array() || !where.is_string()) return std::nullopt;
    const fs::path runs_root = where.get<std::string>();
    for (const Json& run : runs) {
      if (!run.is_object()) return std::nullopt;
      const Json cwd = run.value("cwd", Json(nullptr));
      if (sdk::py_truth(cwd) && !cwd.is_string()) return std::nullopt;
      if (rstrip_slashes(cwd.is_string() ? cwd.get<std::string>() : "") != root) continue;
      auto id = run.find("run_id");
      if (id == run.end() || !id->is_string()) return std::nullopt;
      const std::string rid = id->get<std::string>();
      // A run id names one folder: anything else is passed over.
      if (rid.empty() || rid == "." || rid == ".." || rid.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        continue;
      }
      const fs::path prompt = runs_root / rid / "prompt.md";
      std::error_code ec;
      if (!fs::is_regular_file(prompt, ec)) continue;
      const std::string text = read_text(prompt);
      return py::cut(text.substr(0, text.find("\n\n")), kRequestChars);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The pages a brief reads, in order: the index pages of the usual build folders, then other .html files of the root.
std::vector<fs::path> page_candidates(const fs::path& root) {
  std::vector<fs::path> out = {root / "index.html",         root / "dist" / "index.html", root / "public" / "index.html",
                               root / "out" / "index.html", root / "site" / "index.html", root / "site" / "dist" / "index.html",
                               root / "site" / "out" / "index.html"};
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != "index.html" && py::endswith(name, ".html")) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  if (others.size() > 3) others.resize(3);
  for (const std::string& name : others) out.push_back(root / name);
  return out;
}

bool text_set(const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }

}  // namespace

std::string _visible_text(const std::string& html) {
  return fold_space(drop_tags(drop_hidden_elements(py::to_u32(html))));
}

std::string _title(const std::optional<std::string>& path) {
  if (!path || path->empty()) return "";
  fs::path page = fs::path(*path) / "index.html";
  std::error_code ec;
  if (!fs::is_regular_file(page, ec)) page = fs::path(*path) / "site" / "index.html";
  std::u32string s;
  try {
    s = py::to_u32(read_text(page));
  } catch (const std::exception&) {
    return "";
  }
  auto tag_at = [&](size_t at, std::u32string_view open, std::string_view name) {
    if (at + open.size() + name.size() + 1 > s.size() || s.compare(at, open.size(), open) != 0) return false;
    return name_at(s, at + open.size(), name) && s[at + open.size() + name.size()] == U'>';
  };
  size_t open = std::u32string::npos;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == U'<' && tag_at(k, U"<", "title")) {
      open = k;
      break;
    }
  }
  if (open == std::u32string::npos) return "";
  const size_t from = open + 7;
  size_t close = std::u32string::npos;
  for (size_t k = from; k < s.size(); ++k) {
    if (s[k] == U'<' && tag_at(k, U"</", "title")) {
      close = k;
      break;
    }
  }
  if (close == std::u32string::npos) return "";
  const std::u32string title = py::to_u32(py::strip(py::from_u32(s.substr(from, close - from))));
  // The name ends before the first separator with white space on both sides (" | ", " - ", " – ", " — ", " · ").
  static constexpr std::u32string_view seps = U"|\u00b7\u2013\u2014-";
  size_t end = title.size();
  for (size_t k = 1; k + 1 < title.size(); ++k) {
    if (seps.find(title[k]) == std::u32string_view::npos || !py::is_space(title[k - 1]) ||
        !py::is_space(title[k + 1])) {
      continue;
    }
    end = k - 1;
    while (end > 0 && py::is_space(title[end - 1])) --end;
    break;
  }
  return py::cut(py::from_u32(title.substr(0, end)), kTitleChars);
}

std::string project_brief(const sdk::ModuleContext&, const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_directory(path, ec)) return "";
  const fs::path root = path;
  std::vector<std::string> parts;
  if (auto request = first_request(normal_form(path))) parts.push_back(kFirstRequest + *request);
  for (const char* name : {"BRIEF.md", "README.md", "readme.md", "PRODUCT.md", "notes.md", "SITE.md", "PLAN.md",
                           "SALES.md"}) {
    if (file_inside(root, root / name)) parts.push_back(py::cut(read_text(root / name), kNotesChars));
  }
  int pages = 0;
  for (const fs::path& page : page_candidates(root)) {
    if (pages == 3) break;
    if (!file_inside(root, page)) continue;
    ++pages;
    parts.push_back("Words on " + page.filename().string() + ": " +
                    py::cut(_visible_text(read_text(page)), kPageChars));
  }
  return py::cut(py::join("\n\n", parts), kBriefChars);
}

Json project_agents(const sdk::ModuleContext& ctx, const std::optional<std::string>& path,
                    const std::optional<int64_t>& seq) {
  Json out = Json::array();
  const bool by_path = path && !path->empty();
  if (!by_path && !seq) return out;
  const std::string want = by_path ? rstrip_slashes(*path) : "";
  for (const Json& a : agents(ctx)) {
    Json project = a.is_object() ? a.value("project", Json(nullptr)) : Json(nullptr);
    if (!project.is_object()) project = Json::object();
    const Json p = project.value("path", Json(nullptr));
    const bool same_folder = by_path && (p.is_string() || !sdk::py_truth(p)) &&
                             rstrip_slashes(p.is_string() ? p.get<std::string>() : "") == want;
    auto s = project.find("seq");
    const bool same_number = seq && s != project.end() && s->is_number() && !s->is_boolean() && *s == Json(*seq);
    if (same_folder || same_number) out.push_back(a);
  }
  return out;
}

Json for_project(const sdk::ModuleContext& ctx, const std::optional<std::string>& path,
                 const std::optional<int64_t>& seq, const std::string& name, const std::string& request) {
  const Json mine = project_agents(ctx, path, seq);
  const std::string brief = project_brief(ctx, path.value_or(""));
  std::string text = brief;
  const std::string asked = py::strip(request);
  if (!asked.empty()) {
    text = kAsksNow + py::cut(asked, kAskChars);
    if (!brief.empty()) text += "\n\n" + brief;
  }
  Json d = text.empty() ? Json::object() : draft(ctx, text);

  std::string shown = name;
  if (shown.empty()) shown = _title(path);
  if (shown.empty() && d.is_object() && text_set(d.value("company", Json(nullptr)))) {
    shown = d["company"].get<std::string>();
  }
  if (shown.empty() && path && !path->empty()) {
    const std::string folder = rstrip_slashes(*path);
    shown = folder.substr(folder.rfind('/') + 1);
  }
  const Json ref = Json{{"path", path ? Json(*path) : Json(nullptr)},
                        {"seq", seq ? Json(*seq) : Json(nullptr)},
                        {"name", shown}};
  if (!d.empty()) d["project"] = ref;
  Json listed = Json::array();
  for (const Json& a : mine) {
    listed.push_back(Json{{"id", a.value("id", Json(nullptr))},
                          {"name", a.value("name", Json(nullptr))},
                          {"persona", a.value("persona", Json(nullptr))}});
  }
  return Json{{"project", ref}, {"agents", listed}, {"draft", d}, {"read", !text.empty()}, {"missing", missing(ctx)}};
}

}  // namespace core::assistant::phone_outreach
