// This week's design links: the feeds, the trending CSS page and the news module.
#include <cstdlib>
#include <mutex>

#include "core/assistant/design_library/update/internal.h"
#include "core/assistant/design_library/update/update.h"
#include "core/llm_client/llm_client.h"
#include "lib/http.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/xml.h"
#include "sdk/data_table.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view html_entities_json();  // data/html_entities.json, embedded at build time
}

namespace core::assistant::design_library::update {

namespace {

constexpr const char* kAtom = "http://www.w3.org/2005/Atom";
constexpr const char* kTrendingFrom = "GitHub CSS this week";
constexpr size_t kLineChars = 220;
// At most ten trending blocks and eight news items are looked at.
constexpr size_t kTrendingBlocks = 10;
constexpr size_t kNewsItems = 8;
constexpr size_t kMaxBody = size_t{5} << 20;
// Redirects followed per page: with 5, read_page makes at most six requests.
constexpr int kRedirects = 5;
constexpr const char* kNewsModule = "core.news";

// The embedded HTML entity table, parsed once: named replacements, numeric references with set
// replacements, and code points that are dropped.
struct Entities {
  Json named;
  Json invalid_charrefs;
  std::vector<char32_t> invalid_codepoints;
};

const Entities& entities() {
  static const Entities e = [] {
    const sdk::DataTable table("html_entities", qov::data::html_entities_json());
    Entities out;
    out.named = table.json().at("named");
    out.invalid_charrefs = table.json().at("invalid_charrefs");
    for (const Json& c : table.json().at("invalid_codepoints")) out.invalid_codepoints.push_back(c.get<char32_t>());
    return out;
  }();
  return e;
}

std::string charref(const std::string& s) {
  const Entities& e = entities();
  // A numeric reference loses its #, its optional x, its trailing semicolon and its leading zeros
  // before it is read. For example, "#x0041;" becomes the digits "41", read in base 16 as 65,
  // which then goes through the checks below.
  if (s[0] == '#') {
    const bool hex = s.size() > 1 && (s[1] == 'x' || s[1] == 'X');
    std::string digits = s.substr(hex ? 2 : 1);
    if (!digits.empty() && digits.back() == ';') digits.pop_back();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    unsigned long long num = 0;
    // More than ten digits counts as too large without parsing, which keeps strtoull from
    // overflowing. Such references, surrogates and values past 0x10FFFF become the Unicode
    // replacement character.
    bool huge = digits.size() > 10;
    if (!huge && !digits.empty()) num = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (!huge) {
      // The table's numeric replacements are looked up by decimal value, whatever base the
      // reference used.
      auto it = e.invalid_charrefs.find(std::to_string(num));
      if (it != e.invalid_charrefs.end()) return it->get<std::string>();
    }
    if (huge || (num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) return "\xEF\xBF\xBD";
    const auto c = static_cast<char32_t>(num);
    // Code points the table lists as invalid vanish from the text.
    for (char32_t bad : e.invalid_codepoints) {
      if (bad == c) return "";
    }
    return py::chr(c);
  }
  auto it = e.named.find(s);
  if (it != e.named.end()) return it->get<std::string>();
  // The longest name the table knows at the start (the names that may stand without their semicolon).
  for (size_t x = s.size() - 1; x > 1; --x) {
    auto prefix = e.named.find(s.substr(0, x));
    if (prefix != e.named.end()) return prefix->get<std::string>() + s.substr(x);
  }
  return "&" + s;
}

// The address a redirect points at, from the address that answered; nullopt for anything but http(s).
std::optional<std::string> follow(const std::string& from, const std::string& location) {
  const std::string loc = py::strip(location);
  const std::string lower = py::lower(loc);
  // Absolute http and https locations are used as given, after trimming.
  if (py::startswith(lower, "http://") || py::startswith(lower, "https://")) return loc;
  auto base = qov::http::parse_url(from);
  if (!base || loc.empty()) return std::nullopt;
  if (py::startswith(loc, "//")) return base->scheme + ":" + loc;
  const std::string root = base->scheme + "://" + base->host_port;
  if (loc[0] == '/') return root + loc;
  std::string dir = base->target.substr(0, base->target.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return root + dir + loc;
}

Json link(const std::string& from, const Json& title, const Json& url, const std::string& line) {
  return Json{{"from", from}, {"title", title}, {"url", url}, {"line", line}};
}

std::string child_text(const qov::xml::Element& entry, const char* ns, const char* name) {
  const qov::xml::Element* c = entry.child(ns, name);
  return c == nullptr ? std::string() : c->text;
}

void collect_items(const qov::xml::Element& e, std::vector<const qov::xml::Element*>& out) {
  for (const qov::xml::Element& c : e.children) {
    // Every RSS item element in no namespace, at any depth, in document order.
    if (c.is("", "item")) out.push_back(&c);
    collect_items(c, out);
  }
}

void add_news(Json& out) {
  // When no core.news items function is registered, no news is added.
  const sdk::Function* items = sdk::find_function(kNewsModule, "items");
  if (items == nullptr) return;
  sdk::Args args;
  args.keywords = Json{{"q", "design"}};
  const Json answer = (*items)(args);
  const Json& list = member(answer, "items");
  // A malformed news answer raises TypeError, which inspiration catches.
  if (!list.is_array()) throw py::TypeError("the news items must be a list");
  for (size_t i = 0; i < list.size() && i < kNewsItems; ++i) {
    const Json& item = list[i];
    const Json& title = member(item, "title");
    const Json& url = member(item, "url");
    const Json what = item.value("what", Json(""));
    if (!what.is_string()) throw py::TypeError("a news item's what must be a text");
    out.push_back(link("News", title, url, py::cut(what.get<std::string>(), kLineChars)));
  }
}

}  // namespace

std::optional<std::string> read_page(const std::string& url) {
  std::string at = url;
  for (int hop = 0; hop <= kRedirects; ++hop) {
    qov::http::Request req;
    req.url = at;
    for (const auto& [k, v] : UA().items()) req.headers.emplace_back(k, v.get<std::string>());
    req.timeout = std::chrono::seconds(20);
    req.max_body = kMaxBody;
    req.stop = stop_token();
    auto r = qov::http::send(req);
    if (!r.ok()) return std::nullopt;
    const int status = r.value().status;
    // Any 3xx except 304 is a redirect; 304 and every other non-2xx status give nullopt.
    if (status >= 300 && status < 400 && status != 304) {
      const std::string location = r.value().header("location");
      auto next = location.empty() ? std::nullopt : follow(at, location);
      if (!next) return std::nullopt;
      at = *next;
      continue;
    }
    if (status < 200 || status > 299) return std::nullopt;
    return std::move(r.value().body);
  }
  // Reached only after kRedirects + 1 redirects in a row.
  return std::nullopt;
}

// Each address starts from core::llm_client::base_url with a setting name and a public default,
// followed by the feed path.
std::vector<std::pair<std::string, std::string>> FEEDS() {
  using core::llm_client::base_url;
  return {{"Smashing Magazine", base_url("QOV_SMASHING_URL", "https://www.smashingmagazine.com") + "/feed/"},
          {"CSS-Tricks", base_url("QOV_CSS_TRICKS_URL", "https://css-tricks.com") + "/feed/"},
          {"DEV animation", base_url("QOV_DEV_COMMUNITY_URL", "https://dev.to") + "/feed/tag/animation"},
          {"web.dev", base_url("QOV_WEB_DEV_URL", "https://web.dev") + "/static/blog/feed.xml"}};
}

std::string trending_root() { return core::llm_client::base_url("QOV_GITHUB_URL", "https://github.com"); }

const Json& UA() {
  static const Json ua = {{"User-Agent", "Mozilla/5.0 (Macintosh) Qov/1.0"}};
  return ua;
}

std::string unescape(const std::string& s) {
  // Text without & is returned as is, skipping the regex.
  if (s.find('&') == std::string::npos) return s;
  // group(1) is the reference without its &: decimal or hex with an optional semicolon, or up to
  // 32 characters other than whitespace, <, &, # and ;, also with an optional semicolon.
  static const py::re::Pattern ref =
      py::re::compile(R"(&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[^\t\n\f <&#;]{1,32};?))");
  return ref.sub([](const py::re::Match& m) { return charref(m.group(1)); }, s);
}

std::string _clean(const Json& s) {
  std::string text;
  if (s.is_string()) {
    text = s.get<std::string>();
  } else if (sdk::py_truth(s)) {
    throw py::TypeError("s must be a text or None, not " + sdk::py_type_name(s));
  }
  static const py::re::Pattern tag = py::re::compile("<[^>]+>");
  static const py::re::Pattern space = py::re::compile(R"(\s+)");
  // Tags are removed before entities are decoded, so encoded markup such as &lt;b&gt; survives as
  // text. Example: "<p>A&amp;B</p>\n" becomes "A&B".
  text = tag.sub(" ", text);
  text = unescape(text);
  return py::strip(space.sub(" ", text));
}

Json feed_links(const std::string& xml, const std::string& label, int64_t per_feed) {
  Json out = Json::array();
  auto root = qov::xml::parse(xml);
  if (!root) return out;
  std::vector<const qov::xml::Element*> entries;
  collect_items(*root, entries);
  // RSS items come first; only when there are none do the root's direct Atom entry children count.
  if (entries.empty()) {
    for (const qov::xml::Element& c : root->children) {
      if (c.is(kAtom, "entry")) entries.push_back(&c);
    }
  }
  // The count is taken before entries lacking a title or link are skipped, so fewer than per_feed
  // links may come back.
  const size_t take = head_count(entries.size(), per_feed);
  for (size_t i = 0; i < take; ++i) {
    const qov::xml::Element& e = *entries[i];
    std::string title = child_text(e, "", "title");
    if (title.empty()) title = child_text(e, kAtom, "title");
    std::string url = child_text(e, "", "link");
    if (url.empty()) {
      const qov::xml::Element* atom_link = e.child(kAtom, "link");
      // An Atom link keeps its address in the href attribute rather than in its text.
      if (atom_link != nullptr) url = atom_link->attribute("href").value_or("");
    }
    std::string desc = child_text(e, "", "description");
    if (desc.empty()) desc = child_text(e, kAtom, "summary");
    if (desc.empty()) desc = child_text(e, kAtom, "content");
    if (title.empty() || url.empty()) continue;
    out.push_back(link(label, py::strip(title), py::strip(url), py::cut(_clean(desc), kLineChars)));
  }
  return out;
}

Json trending_links(const std::string& page, const std::string& root) {
  static const py::re::Pattern block = py::re::compile(R"(<article class="Box-row">(.*?)</article>)", py::re::DOTALL);
  static const py::re::Pattern path = py::re::compile(R"re(<h2[^>]*>\s*<a[^>]*href="/([^"]+)")re");
  static const py::re::Pattern desc =
      py::re::compile(R"re(<p class="[^"]*col-9[^"]*">\s*(.*?)\s*</p>)re", py::re::DOTALL);
  Json out = Json::array();
  const std::vector<std::string> blocks = block.findall(page);
  // Blocks without a repository path are skipped but still use up one of the ten places.
  for (size_t i = 0; i < blocks.size() && i < kTrendingBlocks; ++i) {
    auto p = path.search(blocks[i]);
    if (!p) continue;
    auto d = desc.search(blocks[i]);
    const std::string repo = p->group(1);
    // The repository path, such as owner/name, is both the title and the tail of the link; the
    // description is empty when the page has none.
    out.push_back(link(kTrendingFrom, repo, root + "/" + repo, d ? py::cut(_clean(d->group(1)), kLineChars) : ""));
  }
  return out;
}

// Sources run in order: the feeds, the weekly CSS trending page, then news, with stop_point called
// before each step. An unreadable feed is skipped, and errors from the trending page or from news
// are swallowed, so one failing source does not stop the others.
Json inspiration(const sdk::ModuleContext&, int64_t per_feed) {
  Json out = Json::array();
  for (const auto& [label, url] : FEEDS()) {
    stop_point();
    auto body = read_page(url);
    if (!body) continue;
    for (Json& l : feed_links(*body, label, per_feed)) out.push_back(std::move(l));
  }
  stop_point();
  try {
    const std::string root = trending_root();
    if (auto body = read_page(root + "/trending/css?since=weekly")) {
      // The page is decoded as UTF-8, with bad bytes replaced, before the regexes run.
      for (Json& l : trending_links(py::decode_utf8(*body, py::Errors::Replace), root)) out.push_back(std::move(l));
    }
  } catch (const std::exception&) {
  }
  stop_point();
  try {
    add_news(out);
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace core::assistant::design_library::update
