// News feeds (RSS 2.0, RSS 1.0 and Atom) read into their items. The XML is parsed without entity expansion, without
// loading a DTD and without the network; a document that declares entities, or is not a feed, gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::feed {

struct Item {
  std::string title;
  std::string link;
  std::string summary;  // the description or summary, as text (markup inside it is left as written)
};

// The items of a feed in document order; nullopt when the text is not well-formed XML or no feed.
std::optional<std::vector<Item>> parse(std::string_view xml);

}  // namespace qov::feed
