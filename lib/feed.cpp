/*
 * Turns feed XML into Items by parsing it with libxml2, checking that the root is an rss, feed or
 * RDF element, and then walking down through a few wrapper levels (channel and the root names),
 * collecting each item or entry in order. Each entry's child elements give its title, link and
 * summary. Every string that libxml2 allocates is copied into a std::string and then freed through
 * the lazy loader's xml_free.
 */
#include "lib/feed.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

#include "lib/lazy_libs.h"

namespace qov::feed {

namespace {

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string text_of(const xmlNode* n) {
  xmlChar* s = xmlNodeGetContent(n);
  if (s == nullptr) return "";
  std::string out(reinterpret_cast<const char*>(s));
  qov::lazy::xml_free(s);
  return out;
}

std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* s = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (s == nullptr) return "";
  std::string out(reinterpret_cast<const char*>(s));
  qov::lazy::xml_free(s);
  return out;
}

Item item_of(const xmlNode* entry) {
  Item item;
  std::string alternate, any_link;
  for (const xmlNode* c = entry->children; c != nullptr; c = c->next) {
    if (named(c, "title")) {
      item.title = text_of(c);
    } else if (named(c, "link")) {
      const std::string href = attribute(c, "href");
      if (href.empty()) {
        any_link = text_of(c);  // RSS: the address is the element's text
      } else {
        const std::string rel = attribute(c, "rel");
        // A link whose rel is empty or "alternate" is preferred. any_link keeps the first href
        // seen, although a later RSS text link overwrites it.
        if (rel.empty() || rel == "alternate") alternate = href;
        if (any_link.empty()) any_link = href;
      }
    } else if (named(c, "description") || named(c, "summary") || (named(c, "content") && item.summary.empty())) {
      item.summary = text_of(c);
    }
  }
  item.link = !alternate.empty() ? alternate : any_link;
  return item;
}

void collect(const xmlNode* n, std::vector<Item>& out, int depth) {
  // The root is depth 0, so wrappers nested more than four levels down are not searched and give
  // no items.
  if (depth > 4) return;
  for (const xmlNode* c = n; c != nullptr; c = c->next) {
    if (named(c, "item") || named(c, "entry")) {
      out.push_back(item_of(c));
    } else if (named(c, "channel") || named(c, "rss") || named(c, "feed") || named(c, "RDF")) {
      collect(c->children, out, depth + 1);
    }
  }
}

}  // namespace

std::optional<std::vector<Item>> parse(std::string_view xml) {
  // A feed declares no entities: a document that does is refused rather than expanded.
  if (xml.size() > INT_MAX || xml.find("<!ENTITY") != std::string_view::npos) return std::nullopt;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA),
      xmlFreeDoc);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !(named(root, "rss") || named(root, "feed") || named(root, "RDF"))) return std::nullopt;
  std::vector<Item> items;
  collect(root, items, 0);
  return items;
}

}  // namespace qov::feed
