#include "core/assistant/site_payments/site_payments.h"

#include <algorithm>

#include "lib/fs.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"

namespace core::assistant::site_payments {

namespace fs = std::filesystem;
using qov::Json;

namespace {

constexpr const char* kCheckoutLink =
    R"(https?://(?:buy\.stripe\.com|checkout\.stripe\.com|[A-Za-z0-9-]+\.lemonsqueezy\.com/(?:checkout|buy)|)"
    R"(checkout\.paddle\.com|(?:www\.)?paypal\.com/(?:ncp/payment|paypalme|cgi-bin/webscr))[^\s"'<>()\\]*)";

bool page_file(const std::string& name) {
  return py::endswith(name, {".html", ".htm", ".js", ".mjs", ".jsx", ".tsx", ".ts", ".vue", ".svelte"});
}

}  // namespace

Json check_site(const fs::path& root) {
  std::vector<std::string> offers;
  py::walk(root.string(), [&](py::WalkEntry& e) {
    std::erase_if(e.dirnames, [](const std::string& d) { return d == "node_modules" || d == ".git"; });
    std::sort(e.dirnames.begin(), e.dirnames.end());
    std::sort(e.filenames.begin(), e.filenames.end());
    for (const auto& name : e.filenames) {
      if (!page_file(name)) continue;
      auto text = qov::fs::read_file(fs::path(e.dirpath) / name);
      if (!text || text->size() > 4 * 1024 * 1024) continue;
      const std::string page = py::decode_utf8(*text, py::Errors::Replace);
      for (const auto& m : py::re::compile(kCheckoutLink).finditer(page)) {
        const std::string link = m.group(0);
        if (std::find(offers.begin(), offers.end(), link) == offers.end()) offers.push_back(link);
      }
    }
  });
  if (offers.empty()) return Json();
  Json problems = Json::array();
  for (const auto& link : offers) {
    if (!py::startswith(link, "https://")) {
      problems.push_back(link + " is not an https address");
    } else if (py::startswith(link, "https://buy.stripe.com/test_")) {
      problems.push_back(link + " is a test-mode payment link: no real payment goes through");
    }
  }
  return Json{{"ok", problems.empty()}, {"offers", offers}, {"problems", problems}};
}

}  // namespace core::assistant::site_payments
