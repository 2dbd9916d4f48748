// Agents from a website or an outside product: a site's front page read (plainly, else rendered in a headless
// Chromium), a project folder for a product the system did not build, and an agent's website read again.
#include <filesystem>
#include <system_error>

#include "core/assistant/phone_outreach/drafts.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/net_guard/net_guard.h"
#include "lib/browser.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSiteChars = 6000;
constexpr size_t kSiteBytes = 400000;
constexpr size_t kRenderBelow = 300;
constexpr auto kPlainWait = std::chrono::seconds(20);
constexpr auto kRenderWait = std::chrono::milliseconds(30000);

// Every run of white space one space, the ends trimmed.
std::string folded(const std::string& text) { return py::join(" ", py::split(text)); }

// The plain read: the visible words of the page's first 400,000 bytes; "" (logged) when it cannot be read.
std::string plain_words(const std::string& url) {
  qov::http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", "Mozilla/5.0 (Qov sales agent setup)"}};
  try {
    const auto page = core::net_guard::urlopen(std::move(req), kPlainWait, kSiteBytes);
    return _visible_text(py::decode_utf8(page.body, py::Errors::Replace));
  } catch (const py::OSError& e) {
    logger().info("site " + url + ": " + e.what());
  }
  return "";
}

// The rendered read: the page's body text in a headless Chromium under the guard; "" (logged) on any failure. The
// browser is shut down on every way out.
std::string rendered_words(const std::string& url) {
  try {
    auto browser = qov::browser::Browser::launch();
    auto page = browser->new_page(qov::browser::ContextOptions{});
    core::net_guard::page_hook(*page);
    page->goto_url(url, kRenderWait);
    const Json text = page->evaluate("() => document.body.innerText");
    page->close();
    browser->close();
    if (!text.is_string()) throw py::TypeError("the page's body text is a " + sdk::py_type_name(text));
    return text.get<std::string>();
  } catch (const std::exception& e) {
    logger().info("site render " + url + ": " + e.what());
  }
  return "";
}

// "Words on <address>:", a blank line, the words and a line break.
std::string site_file(const std::string& website, const std::string& words) {
  return "Words on " + website + ":\n\n" + words + "\n";
}

// Replaces `file` through a temporary sibling and a rename (a link planted there is replaced, not followed).
void write_text(const fs::path& file, const std::string& text) {
  auto done = qov::fs::write_atomic(file, text, 0644);
  if (!done.ok()) throw py::OSError(done.error().message());
}

std::string slug_of(const std::string& name) {
  sdk::Args args;
  args.positional = Json::array({name});
  const Json s = sdk::import_function("core.assistant.site_database", "slug")(args);
  // The slug names one folder under the own projects' folder, nothing else.
  if (!s.is_string() || s.get<std::string>().empty() || s == "." || s == ".." ||
      s.get<std::string>().find_first_of(std::string("/\0", 2)) != std::string::npos) {
    throw py::ValueError("the product's name gives no folder name");
  }
  return s.get<std::string>();
}

}  // namespace

fs::path OWN(const sdk::ModuleContext& ctx) { return ctx.runtime_home / "data" / "sales_projects"; }

std::string fetch_site_text(const sdk::ModuleContext&, const std::string& url_in) {
  if (url_in.empty()) return "";
  const std::string url = py::startswith(url_in, "http") ? url_in : "https://" + url_in;
  if (auto reason = core::net_guard::why_blocked(url)) {
    logger().info("site " + url + ": " + *reason);
    return "";
  }
  std::string text = plain_words(url);
  if (py::len(text) < kRenderBelow) {
    std::string rendered = rendered_words(url);
    if (!rendered.empty()) text = std::move(rendered);
  }
  return py::cut(folded(text), kSiteChars);
}

Json own_project(const sdk::ModuleContext& ctx, const std::string& name, const std::string& website,
                 const std::string& about, const std::string& sells, const std::string& audience,
                 const std::string& pitch) {
  const std::string title = py::strip(name);
  if (title.empty()) throw py::ValueError("Give the business or product a name.");
  const fs::path folder = OWN(ctx) / slug_of(name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) py::raise_os_error(ec.value(), folder);

  std::vector<std::string> lines = {"# " + title, ""};
  const std::pair<const std::string*, const char*> sections[] = {{&website, "Website"},
                                                                 {&about, "About the business"},
                                                                 {&sells, "What is sold"},
                                                                 {&audience, "Who we call"},
                                                                 {&pitch, "How to talk about it"}};
  for (const auto& [value, label] : sections) {
    const std::string v = py::strip(*value);
    if (v.empty()) continue;
    lines.push_back(std::string("## ") + label);
    lines.push_back(v);
    lines.push_back("");
  }
  write_text(folder / "BRIEF.md", py::join("\n", lines));

  const std::string words = fetch_site_text(ctx, website);
  if (!words.empty()) write_text(folder / "SITE.md", site_file(website, words));
  return Json{{"path", folder.string()}, {"name", title}, {"read_site", !words.empty()}};
}

Json reread_site(const sdk::ModuleContext& ctx, const std::string& aid) {
  const Json a = get_agent(ctx, aid);
  if (a.is_null()) throw py::KeyError(py::repr_str(aid));
  const std::string website = internal::text_member(a, "website");
  const std::string words = fetch_site_text(ctx, website);
  if (words.empty()) {
    throw py::ValueError("Could not read " + (website.empty() ? "the website (add it under Who calls)" : website) +
                         ".");
  }
  Json project = a.value("project", Json(nullptr));
  if (!sdk::py_truth(project)) project = Json::object();
  if (!project.is_object()) throw py::TypeError("the agent's project is a " + sdk::py_type_name(project));
  const std::string path = internal::text_member(project, "path");
  std::error_code ec;
  if (!path.empty() && fs::is_directory(path, ec)) write_text(fs::path(path) / "SITE.md", site_file(website, words));

  std::string text = path.empty() ? "" : project_brief(ctx, path);
  if (text.empty()) text = words;
  const Json d = draft(ctx, text);
  return Json{{"facts", d.value("facts", Json(""))},
              {"prices", d.value("prices", Json(""))},
              {"read", static_cast<int64_t>(py::len(words))}};
}

}  // namespace core::assistant::phone_outreach
