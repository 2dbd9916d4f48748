// core.news — the tech News page: the items of the feeds its setting names, refreshed on request, each link seen
// once. The page is kept in <runtime home>/data/news.json.
//
// The setting `news_feeds` lists the feeds, one address per line or separated by commas or blanks; without it the
// page reads Hacker News, GitHub Trending, Product Hunt and Lobsters. QOV_NEWS_FEEDS, when set, replaces both (a
// server's own environment: tests point it at local feeds).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::news {

using qov::Json;

// The feeds to read: (name shown when it fails, address).
std::vector<std::pair<std::string, std::string>> feeds(const sdk::ModuleContext& ctx);
// Reads every feed once: {"new_items": [{title, url, what, source}], "errors": [names], "refreshed": local ISO time,
// "new": count, "total": items on the page}.
Json refresh(const sdk::ModuleContext& ctx);
// The items whose title or `what` holds one of the words as a whole word, in any case, in the items' order.
Json matching(const Json& words, const Json& items);
// The items kept on the page whose title or `what` holds every word of `q` (blank-separated, any case, anywhere in
// the text: "design" finds "Designers"), in the page's order, newest first: {"items": [{title, url, what, source}]}.
// Reads the page as the last refresh left it; never fetches. An empty `q` gives every item.
Json items(const sdk::ModuleContext& ctx, const std::string& q);

sdk::Module module();

}  // namespace core::news
