/*
 * Keeps a news page in runtime_home/data/news.json. refresh fetches each feed, puts links not seen
 * before ahead of the stored items, trims the old ones to fit 300 and saves the page atomically.
 * items searches the stored page by words, and matching filters a given item list by whole-word
 * matches. Feeds come from QOV_NEWS_FEEDS, else the news_feeds setting, else a built-in list.
 * load_page is the shared reader and turns a missing or broken file into an empty page.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/assistant/watchers/outside.h"
#include "core/config/config.h"
#include "core/news/news.h"
#include "lib/feed.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::news {

namespace {

namespace fs = std::filesystem;

constexpr size_t kKeptItems = 300;
// Each feed's body is capped at 5 MiB.
constexpr size_t kFeedBytes = 5 * 1024 * 1024;
constexpr size_t kWhatChars = 200;

fs::path page_file(const sdk::ModuleContext& ctx) { return ctx.runtime_home / "data" / "news.json"; }

std::vector<std::pair<std::string, std::string>> listed(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  // Splits on runs of blanks and commas; each feed is named by its URL's host, or by the text
  // itself when it does not parse.
  for (const std::string& url : py::re::split(R"([\s,]+)", text)) {
    if (url.empty()) continue;
    auto u = qov::http::parse_url(url);
    out.emplace_back(u ? u->host : url, url);
  }
  return out;
}

// The visible words of a summary: tags dropped, blanks folded, cut short.
std::string plain(const std::string& html) {
  // Tags with up to 2000 characters inside are removed; longer ones stay as text. Only the six
  // entities below are decoded.
  std::string text = py::re::sub(R"(<[^>]{0,2000}>)", " ", html);
  for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}}) {
    text = py::replace(text, from, to);
  }
  // Splitting and rejoining folds every run of whitespace into one space; the result is then cut
  // to 200 characters.
  return py::cut(py::join(" ", py::split(text)), kWhatChars);
}

Json load_page(const sdk::ModuleContext& ctx) {
  auto text = qov::fs::read_file(page_file(ctx));
  Json page = text.ok() ? qov::parse_json(*text) : Json();
  // A missing, unreadable or non-object file becomes an empty object, and a missing or non-array
  // "items" becomes an empty list, so callers can always iterate it.
  if (page.is_discarded() || !page.is_object()) page = Json::object();
  if (!page.contains("items") || !page["items"].is_array()) page["items"] = Json::array();
  return page;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> feeds(const sdk::ModuleContext& ctx) {
  // A non-empty variable overrides the setting; a setting that cannot be read is logged, and the
  // built-in feeds are used.
  if (const char* env = std::getenv("QOV_NEWS_FEEDS"); env != nullptr && *env != '\0') return listed(env);
  try {
    if (auto v = core::config::repository(ctx)->get("news_feeds"); v && !py::strip(*v).empty()) return listed(*v);
  } catch (const std::exception& e) {
    qov::log::get("qov.news").warning("the setting news_feeds cannot be read: " + sdk::describe_error(e));
  }
  return {{"Hacker News", "https://hnrss.org/frontpage"},
          {"GitHub Trending", "https://mshibanami.github.io/GitHubTrendingRSS/daily/all.xml"},
          {"Product Hunt", "https://www.producthunt.com/feed"},
          {"Lobsters", "https://lobste.rs/rss"}};
}

Json refresh(const sdk::ModuleContext& ctx) {
  Json page = load_page(ctx);
  std::set<std::string> seen;
  // Stored urls seed the seen set, so links already kept are skipped; insert also rejects a link
  // repeated across feeds in the same refresh.
  for (const Json& item : page["items"]) {
    if (item.is_object() && item.value("url", Json()).is_string()) seen.insert(item["url"].get<std::string>());
  }
  Json fresh = Json::array();
  Json errors = Json::array();
  for (const auto& [name, url] : feeds(ctx)) {
    qov::http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", "Qov news"}};
    req.max_body = kFeedBytes;
    auto answer = core::assistant::watchers::send_once(std::move(req), std::chrono::seconds(20), false);
    auto items = answer.body ? qov::feed::parse(*answer.body) : std::nullopt;
    // A feed with no body or one that fails to parse is named in "errors", and the other feeds
    // still run.
    if (!items) {
      errors.push_back(name);
      continue;
    }
    for (const qov::feed::Item& it : *items) {
      const std::string link = py::strip(it.link);
      // Links are compared after stripping blanks, and empty links are dropped.
      if (link.empty() || !seen.insert(link).second) continue;
      Json item = {{"title", py::join(" ", py::split(it.title))}, {"url", link}, {"source", name}};
      if (const std::string what = plain(it.summary); !what.empty()) item["what"] = what;
      fresh.push_back(item);
    }
  }
  const double now = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  Json items = fresh;
  // Fresh items always stay whole; old items fill up to 300. For example, 50 fresh and 280 old
  // keep 300, dropping the last 30 old. With 300 or more fresh items, no old item is kept.
  for (const Json& old : page["items"]) {
    if (items.size() >= kKeptItems) break;
    items.push_back(old);
  }
  page["items"] = items;
  page["refreshed"] = py::fromtimestamp(now).isoformat("seconds");
  std::error_code ec;
  fs::create_directories(page_file(ctx).parent_path(), ec);
  // A failed directory creation is ignored here, but a failed write raises OSError and the page
  // stays as it was.
  auto st = qov::fs::write_atomic(page_file(ctx), page.dump(1));
  if (!st.ok()) throw py::OSError("the news page could not be saved: " + st.error().message());
  return {{"new_items", fresh},
          {"errors", errors},
          {"refreshed", page["refreshed"]},
          {"new", fresh.size()},
          {"total", items.size()}};
}

Json matching(const Json& words, const Json& items) {
  if (!words.is_array() || !items.is_array()) throw py::TypeError("matching takes a list of words and a list of items");
  std::vector<py::re::Pattern> patterns;
  for (const Json& w : words) {
    if (!w.is_string() || py::strip(w.get<std::string>()).empty()) continue;
    // The lookarounds require a whole word, and escaping makes regex characters literal; "go"
    // matches "Go 1.22 ships" but not "good". Matching ignores case.
    patterns.push_back(
        py::re::compile(R"((?<!\w))" + py::re::escape(py::strip(w.get<std::string>())) + R"((?!\w))", py::re::IGNORECASE));
  }
  Json hits = Json::array();
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    const std::string text = item.value("title", std::string()) + "\n" + item.value("what", std::string());
    for (const auto& p : patterns) {
      // An item is added once even when several words match it.
      if (p.search(text)) {
        hits.push_back(item);
        break;
      }
    }
  }
  return hits;
}

Json items(const sdk::ModuleContext& ctx, const std::string& q) {
  std::vector<std::string> words;
  // Every casefolded word must appear as a substring of the title or summary; an empty query
  // matches every item.
  for (const std::string& w : py::split(q)) words.push_back(py::casefold(w));
  const Json page = load_page(ctx);
  Json hits = Json::array();
  for (const Json& item : page["items"]) {
    // Items without a string title and url are skipped.
    if (!item.is_object() || !item.value("title", Json()).is_string() || !item.value("url", Json()).is_string()) {
      continue;
    }
    // A "what" that is not text counts as empty.
    const Json what = item.value("what", Json(""));
    const std::string text =
        py::casefold(item["title"].get<std::string>() + "\n" + (what.is_string() ? what.get<std::string>() : ""));
    bool all = true;
    for (const std::string& w : words) all = all && text.find(w) != std::string::npos;
    if (all) hits.push_back(item);
  }
  return {{"items", hits}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.news",
          {
              def("refresh", &refresh),
              def("matching", &matching, arg("words"), arg("items")),
              def("items", &items, arg("q")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::news
