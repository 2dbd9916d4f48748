/*
 * Renders each library item's preview in a headless browser with a content policy injected, and
 * judges it by console errors and by whether anything shows. verify validates every item first,
 * launches one browser for the whole list and renders the items one by one through render_one,
 * collecting a checks record per id. render_one loads the page from a data: address, refuses every
 * other request, waits briefly, measures the body and saves a screenshot. check_light is a
 * separate shape check that needs no browser, and passed reads the records verify builds.
 */
#include "core/assistant/design_library/verify/verify.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/assistant/design_library/design_library.h"
#include "lib/browser.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::design_library::verify {

using namespace std::chrono_literals;

namespace {

// The meta tag that sandboxed places into every preview before it is rendered.
constexpr const char* kPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
    "style-src 'unsafe-inline'; img-src data: blob:; font-src data:; media-src data: blob:; connect-src 'none'; "
    "form-action 'none'; frame-src 'none'; base-uri 'none'\">";
// Browser messages quoted in reasons are cut to this many characters.
constexpr size_t kReasonChars = 200;

const Json& need_record(const Json& v, const char* what) {
  if (!v.is_object()) throw py::TypeError(std::string(what) + " must be a dict, not " + sdk::py_type_name(v));
  return v;
}

// A missing or non-text member reads as empty, so a numeric id or a null summary counts as blank.
std::string text_or_empty(const Json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What one rendered page tells: "" when it passed, else the reason.
std::string render_one(qov::browser::Browser& browser, const std::string& html, const std::filesystem::path& thumb) {
  // The console handler and the verdict below both touch errors, so access to it is guarded.
  std::mutex mu;
  std::vector<std::string> errors;
  const std::string url = "data:text/html;base64," + qov::fs::base64_encode(sandboxed(html));
  auto page = browser.new_page(qov::browser::ContextOptions{800, 600});
  // Any address other than the page's own data: address is answered with a refusal reason.
  page->on_request([url](const std::string& asked) {
    return asked == url ? std::string() : std::string("the preview may not load anything");
  });
  page->on_console([&](const qov::browser::ConsoleMessage& m) {
    if (m.kind != "error") return;
    std::lock_guard lock(mu);
    errors.push_back(m.text);
  });
  // Loading is bounded at 20 seconds. Exceptions from these browser calls are not caught here;
  // they reach verify's catch.
  page->goto_url(url, 20000ms);
  // The pause gives scripts that run after load time to log errors or add content before the page
  // is measured.
  qov::browser::pause_ms(300);
  // The score adds the trimmed text length, the element count and 1 for a body of positive height,
  // and is 0 without a body. An empty body of zero height scores 0, while one empty div in a
  // visible body scores 2.
  const Json shown = page->evaluate(
      "() => { const b = document.body; if (!b) return 0; const r = b.getBoundingClientRect();"
      " return (b.innerText || '').trim().length + b.querySelectorAll('*').length + (r.height > 0 ? 1 : 0); }");
  // The screenshot comes before the verdict, so a preview that fails by errors or by emptiness
  // still leaves its thumbnail.
  page->screenshot(thumb);
  page->close();
  std::lock_guard lock(mu);
  // Only the first console error is reported, and errors outrank emptiness.
  if (!errors.empty()) return "the preview raised an error: " + py::cut(errors.front(), kReasonChars);
  if (!shown.is_number() || shown.get<double>() <= 1) return "the preview shows nothing";
  return "";
}

}  // namespace

// The patterns are tried in the order head, html, doctype, each searched anywhere in the text
// without regard to case. The first that matches gets the policy right after its closing bracket:
// for "<html lang=en><body>x" the policy follows "<html lang=en>". Text with none of these tags
// gets the policy prepended.
std::string sandboxed(const std::string& html) {
  for (const char* tag : {"<head(?:\\s[^>]*)?>", "<html(?:\\s[^>]*)?>", "<!doctype[^>]*>"}) {
    if (auto m = py::re::search(tag, html, py::re::IGNORECASE)) {
      return html.substr(0, m->end_byte()) + kPolicy + html.substr(m->end_byte());
    }
  }
  return kPolicy + html;
}

Json verify(const Json& items, const std::string& folder) {
  if (!items.is_array()) throw py::TypeError("items must be a list, not " + sdk::py_type_name(items));
  // Every item is validated before any work, so one bad item raises before the folder is made or
  // the browser is started.
  for (const Json& item : items) {
    auto id = need_record(item, "an item").find("id");
    if (id == item.end() || !id->is_string()) throw py::TypeError("an item's id must be a str");
  }
  Json out = Json::object();
  // An empty list returns before the folder is made or a browser is launched.
  if (items.empty()) return out;
  const std::filesystem::path thumbs(folder);
  if (auto made = qov::fs::make_dirs(thumbs); !made) throw py::OSError(made.error().message());
  std::unique_ptr<qov::browser::Browser> browser;
  std::string no_browser;
  // A launch failure is not raised; its message becomes the reason for each item that has a
  // preview.
  try {
    browser = qov::browser::Browser::launch();
  } catch (const std::exception& e) {
    no_browser = std::string("the browser could not start: ") + e.what();
  }
  // Items render one after another in the same browser. An item whose id repeats replaces the
  // earlier record and thumbnail under that id.
  for (const Json& item : items) {
    const std::string id = item["id"].get<std::string>();
    const std::string html = text_or_empty(item, "preview_html");
    std::string why;
    // A preview of only white space fails without touching the browser.
    if (py::strip(html).empty()) {
      why = "there is no preview";
    } else if (!browser) {
      why = no_browser;
    } else {
      try {
        why = render_one(*browser, html, thumbs / (id + ".png"));
      } catch (const std::exception& e) {
        why = std::string("the preview did not render: ") + py::cut(e.what(), kReasonChars);
      }
    }
    Json checks = {{"preview", why.empty()}, {"notes", Json::object()}};
    // notes gets a preview entry only on failure, so a passing item has empty notes.
    if (!why.empty()) checks["notes"]["preview"] = why;
    out[id] = std::move(checks);
  }
  return out;
}

// The checks run in order and return the first failure: a blank id, name or summary, then a kind
// outside KINDS, then the recipes.
std::pair<bool, std::string> check_light(const Json& item) {
  need_record(item, "item");
  for (const char* key : {"id", "name", "summary"}) {
    if (py::strip(text_or_empty(item, key)).empty()) return {false, std::string("no ") + key};
  }
  const std::string kind = text_or_empty(item, "kind");
  const auto& kinds = KINDS();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return {false, "unknown kind '" + kind + "'"};
  // Absent recipes read as an empty record and so fail as "no web recipe"; a present non-record,
  // null included, fails as not a record.
  const Json recipes = item.value("recipes", Json::object());
  if (!recipes.is_object()) return {false, "recipes is not a record"};
  if (!recipes.contains("web")) return {false, "no web recipe"};
  if (kind == "game_fx" && !recipes.contains("godot")) return {false, "a game effect needs its Godot recipe"};
  return {true, ""};
}

// Needs preview to be exactly true and no boolean member to be false; non-boolean members such as
// the notes record are ignored. So {"preview": true, "notes": {}} passes and {"preview": true,
// "extra": false} fails.
bool passed(const Json& checks) {
  if (!checks.is_object()) return false;
  auto preview = checks.find("preview");
  if (preview == checks.end() || *preview != Json(true)) return false;
  for (const auto& [name, value] : checks.items()) {
    if (value.is_boolean() && !value.get<bool>()) return false;
  }
  return true;
}

}  // namespace core::assistant::design_library::verify
