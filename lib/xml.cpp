/*
 * Parses text with libxml2 into the plain Element tree. parse refuses oversized input and any text
 * containing an entity declaration, reads with network access and error output off, and converts
 * the root recursively. The libxml2 document is freed when parse returns, so the tree holds its
 * own copies of every string. child and attribute are linear searches that return the first match.
 */
#include "lib/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

#include "lib/lazy_libs.h"

namespace qov::xml {

namespace {

// A null libxml2 string becomes an empty string.
std::string str(const xmlChar* s) { return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s)); }

// Attributes with a namespace are skipped, and each value is joined from its child nodes with
// entities substituted. `text` gathers only text and CDATA before the first child element, e.g.
// "<a>x<b/>y</a>" gives "x"; comments are passed over without ending that run. The recursion is as
// deep as the document nests.
Element convert(const xmlNode* node) {
  Element e;
  e.name = str(node->name);
  if (node->ns != nullptr) e.ns = str(node->ns->href);
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->ns != nullptr) continue;
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    e.attributes.emplace_back(str(a->name), str(value));
    qov::lazy::xml_free(value);
  }
  bool before_child = true;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      before_child = false;
      e.children.push_back(convert(c));
    } else if (before_child && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) {
      e.text += str(c->content);
    }
  }
  return e;
}

}  // namespace

const Element* Element::child(std::string_view ns_name, std::string_view local) const {
  for (const Element& c : children) {
    if (c.is(ns_name, local)) return &c;
  }
  return nullptr;
}

std::optional<std::string> Element::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<Element> parse(std::string_view text) {
  // xmlReadMemory takes an int size, hence the INT_MAX limit. The plain text search refuses
  // "<!ENTITY" anywhere, even inside a comment or CDATA.
  if (text.size() > INT_MAX || text.find("<!ENTITY") != std::string_view::npos) return std::nullopt;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA),
      xmlFreeDoc);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return std::nullopt;
  return convert(root);
}

}  // namespace qov::xml
