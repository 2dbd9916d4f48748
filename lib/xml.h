// XML documents read into a plain element tree, safely: no entity expansion (a document that declares entities is
// refused), no DTD loaded, nothing fetched from the network, libxml2's own limits on depth and size.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov::xml {

struct Element {
  std::string ns;    // the namespace name (a URI), empty for none
  std::string name;  // the local name
  // The character data before the first child element (text and CDATA, comments skipped), as ElementTree's
  // `text`; empty when there is none.
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;  // attributes without a namespace, in order
  std::vector<Element> children;                                // child elements, in order

  // The first child element of that namespace and local name, or nullptr.
  const Element* child(std::string_view ns, std::string_view local) const;
  // The attribute's value, or nullopt.
  std::optional<std::string> attribute(std::string_view key) const;
  bool is(std::string_view ns_name, std::string_view local) const { return ns == ns_name && name == local; }
};

// The root element of a well-formed document; nullopt for text that is not well-formed XML or declares entities.
std::optional<Element> parse(std::string_view text);

}  // namespace qov::xml
