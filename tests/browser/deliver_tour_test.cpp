// The site tour on fixture sites with a menu, other pages, an accordion and forms, in a real Chromium, filmed
// through ffmpeg. The site's database is a row store on a scripted server that the pages send their rows to; the
// site database's reader is stood in for by one that reads that store, behind the real backend_providers `data`.
#include <gtest/gtest.h>

#include <memory>

#include "core/assistant/backend_providers/backend_providers.h"
#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/test_values.h"
#include "lib/browser.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/browser/files.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::deliver {
namespace {

namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempDir;
using qov::testing::put;

// The rows of one site table, "bookings": those from before the tour, then every row a page sent to /rows.
class RowStore {
 public:
  explicit RowStore(Json earlier) : earlier_(std::move(earlier)) {
    server_.on("POST", "/rows", qov::testing::Reply{204, "", {}});
  }
  std::string url() const { return server_.base_url(); }
  // SiteData as the site database's reader gives it: the newest rows first, at most `limit`.
  Json data(const std::string& site, int64_t limit) const {
    Json all = earlier_;
    for (const auto& r : server_.requests("POST", "/rows")) all.push_back(Json::parse(r.body));
    Json newest = Json::array();
    for (auto it = all.rbegin(); it != all.rend() && static_cast<int64_t>(newest.size()) < limit; ++it)
      newest.push_back(*it);
    Json bookings = {{"count", all.size()}, {"rows", newest}};
    return {{"site", site}, {"schema", "qov_sites"}, {"tables", {{"bookings", bookings}}}};
  }

 private:
  Json earlier_;
  ScriptedServer server_;
};

// Registers the real backend_providers and a site database whose `data` reads `store`, where the tour finds them
// (the process-wide registry, which keeps the store until another test replaces it).
void load_database_modules(const std::shared_ptr<RowStore>& store) {
  auto& registry = sdk::Registry::instance();
  sdk::register_module(registry, core::assistant::backend_providers::module(),
                       sdk::standalone_context("core.assistant.backend_providers", "/nonexistent/qov-home"));
  sdk::Module site_database{"core.assistant.site_database",
                            {sdk::def("data", [store](const std::string& site, int64_t limit) {
                              return store->data(site, limit);
                            }, sdk::arg("site"), sdk::arg("limit") = 20)},
                            nullptr,
                            nullptr};
  sdk::register_module(registry, site_database,
                       sdk::standalone_context("core.assistant.site_database", "/nonexistent/qov-home"));
}

std::string backend_file(const std::string& store_url) {
  return "window.QOV_BACKEND = " + Json{{"url", store_url}, {"site", "shop_1"}}.dump() + ";";
}

// backend_providers `data` hands a site of Qov's own database to the site database's reader; the rows of the other
// providers' sites are not read.
TEST(BackendProvidersData, SendsOurSitesToTheSiteDatabase) {
  auto store = std::make_shared<RowStore>(Json::array({{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}));
  load_database_modules(store);
  qov::testing::ModuleCalls call{core::assistant::backend_providers::module()};
  Json two = call("data", Json::array({"shop_1", 2, nullptr, "/some/site"}));
  EXPECT_EQ(two["site"], "shop_1");
  EXPECT_EQ(two["tables"]["bookings"], (Json{{"count", 3}, {"rows", Json::array({{{"n", 3}}, {{"n", 2}}})}}));
  EXPECT_EQ(call("data", Json{{"site", "shop_1"}, {"provider", "supabase"}})["tables"]["bookings"]["rows"].size(), 3u);
  EXPECT_THROW(call("data", Json{{"site", "shop_1"}, {"provider", "pocketbase"}}), py::NotImplementedError);
}

// The menu leads to five pages of the site (one also a same-page place) and one outside it.
const char* kHome = R"(<!doctype html><html><head><meta name="viewport" content="width=device-width">
<script src="/qov-backend.js"></script></head><body>
<header><nav><a href="/about.html">About</a> <a href="/book.html">Book</a> <a href="/menu.html">Menu</a>
<a href="#contact">Contact</a> <a href="/extra.html">Extra</a> <a href="http://example.invalid/x">Away</a></nav></header>
<form style="display:none"><input name="hidden_menu_search"><button>Go</button></form>
<details><summary>More</summary><p>Inside</p></details>
<div style="height:1200px"></div>
<section id="contact"><form id="f">
<input name="full_name"> <input type="email" id="Contact_Mail"> <input type="time" name="when" min="07:00" max="14:00">
<select name="pick"><option value="">Choose</option><option>a</option><option>b</option></select>
<input type="checkbox" name="agree"> <input type="hidden" name="h" value="x"> <input name="trap" tabindex="-1">
<div aria-hidden="true"><input name="trap2"></div> <textarea name="msg"></textarea> <button>Send</button>
</form></section>
<script>
document.getElementById('f').addEventListener('submit', ev => {
  ev.preventDefault();
  const f = ev.target.elements;
  navigator.sendBeacon(window.QOV_BACKEND.url + '/rows', JSON.stringify({name: f.full_name.value,
    email: f.Contact_Mail.value, at: f.when.value, note: f.msg.value}));
  const p = document.createElement('p');
  p.textContent = 'Thanks ' + f.full_name.value + ' at ' + f.when.value + ' ' + f.pick.value + (f.agree.checked ? ' agreed' : '');
  document.body.append(p);
});
</script></body></html>)";

std::string page(const std::string& title, const std::string& form) {
  return "<!doctype html><html><body><h1>" + title + "</h1><div style=\"height:2000px\"></div>" + form +
         "<script>document.querySelectorAll('form').forEach(f => f.addEventListener('submit', ev => {"
         "ev.preventDefault(); const p = document.createElement('p'); p.textContent = 'Got it'; "
         "document.body.append(p); }));</script></body></html>";
}

TEST(Tour, VisitsPlacesSendsUpToThreeFormsFilmsItAndFindsTheNewRow) {
  TempDir site{"qov-site"};
  TempDir out{"qov-delivery"};
  // A row of an earlier delivery's check is in the table already: only a row sent during this tour counts.
  auto store = std::make_shared<RowStore>(Json::array({{{"name", "earlier"}, {"email", TEST_EMAIL}}}));
  load_database_modules(store);
  put(site / "index.html", kHome);
  put(site / "qov-backend.js", backend_file(store->url()));
  // A form without a submit control gives no entry; a time field whose minimum has no colon is an error entry.
  put(site / "about.html", page("About us", "<form><input name=\"q\"></form>"));
  put(site / "book.html", page("Book", "<form><input type=\"time\" name=\"t\" min=\"7\"><button>Book</button></form>"));
  put(site / "menu.html", page("Menu", "<form><input name=\"party_size\"><button>Ask</button></form>"));
  put(site / "extra.html", page("Extra", "<form><input name=\"x\"><button>Never</button></form>"));
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ASSERT_TRUE(served->ready());
  qov::browser::set_wait_scale(0.05);
  qov::testing::ModuleCalls call{module()};
  Json r = call("_tour", Json::array({served->url(), out.dir(), site.dir()}));

  EXPECT_EQ(r["places"], (Json{"About", "Book", "Menu", "Contact", "Extra"}));
  EXPECT_EQ(r["files"], (Json{out.file("site_tour.mp4"), out.file("tour_1.png"), out.file("tour_2.png"),
                              out.file("tour_3.png"), out.file("tour_4.png"), out.file("tour_5.png"),
                              out.file("form_sent_1.png"), out.file("form_sent_3.png")}));
  EXPECT_EQ(r["opened"], (Json{{"kind", "accordion"}, {"label", "More"}}));
  // The hidden form is passed over; /about.html adds no entry; /extra.html is never tried.
  ASSERT_EQ(r["forms"].size(), 3u);
  const Json& home = r["forms"][0];
  EXPECT_EQ(home["page"], "/");
  EXPECT_EQ(home["filled"], (Json{"full_name", "contact_mail", "when", "pick", "msg"}));
  EXPECT_EQ(home["after"], std::string("Thanks ") + TEST_NAME + " at 08:00 b agreed");
  EXPECT_EQ(home["shot"], out.file("form_sent_1.png"));
  EXPECT_EQ(r["form"], home);
  EXPECT_EQ(r["forms"][1]["page"], "/book.html");
  EXPECT_EQ(r["forms"][1]["error"].get<std::string>().rfind("ValueError: ", 0), 0u) << r["forms"][1];
  EXPECT_EQ(r["forms"][2], (Json{{"page", "/menu.html"}, {"filled", {"party_size"}},
                                 {"shot", out.file("form_sent_3.png")}, {"after", "Got it"}}));
  EXPECT_EQ(r["backend"], (Json{{"site", "shop_1"}, {"tables", {{"bookings", 2}}}, {"form_row_saved", true}}));
  EXPECT_EQ(store->data("shop_1", 1)["tables"]["bookings"]["rows"][0]["email"], TEST_EMAIL);

  EXPECT_EQ(qov::testing::film_facts(out / "site_tour.mp4"), "h264,1440,900,yuv420p\n");
  EXPECT_FALSE(fs::exists(out / "_video_tour"));
}

TEST(Tour, AStartPageAloneWithoutConverterOrNewRow) {
  TempDir site{"qov-site"};
  TempDir out{"qov-delivery"};
  auto store = std::make_shared<RowStore>(Json::array({{{"name", TEST_NAME}}}));
  load_database_modules(store);
  // No menu; the form is sent but saves nothing, so the test row already in the table proves nothing.
  put(site / "index.html", page("Only", "<form><input name=\"your_name\"><button>Send</button></form>"));
  put(site / "qov-backend.js", backend_file(store->url()));
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  ASSERT_TRUE(served->ready());
  // A PATH without ffmpeg: the film is not converted.
  qov::testing::BinWithout bin("ffmpeg");
  ScopedEnv path("PATH", bin.path());
  qov::browser::set_wait_scale(0.05);
  Json r = _tour(sdk::standalone_context("core.assistant.deliver", "/nonexistent/qov-home"), served->url(),
                 out.path(), site.path());

  EXPECT_EQ(r["places"], Json::array());
  EXPECT_FALSE(r.contains("opened"));
  EXPECT_EQ(r["files"], Json{out.file("form_sent_1.png")});
  EXPECT_EQ(r["forms"], (Json{{{"page", "/"}, {"filled", {"your_name"}}, {"shot", out.file("form_sent_1.png")},
                               {"after", "Got it"}}}));
  EXPECT_EQ(r["backend"], (Json{{"site", "shop_1"}, {"tables", {{"bookings", 1}}}, {"form_row_saved", false}}));
  EXPECT_FALSE(fs::exists(out / "site_tour.mp4"));
  EXPECT_FALSE(fs::exists(out / "_video_tour"));
}

// The tour at its real pauses, once, on a site without a database: no `backend`.
TEST(Tour, SlowAtRealPauses) {
  TempDir site{"qov-site"};
  TempDir out{"qov-delivery"};
  put(site / "index.html", kHome);
  put(site / "qov-backend.js", R"(window.QOV_BACKEND = {"url": ""};)");
  for (const char* name : {"about.html", "book.html", "menu.html", "extra.html"})
    put(site / name, page(name, ""));
  auto served = _serve(FoundSite{"static", site.dir(), ""});
  qov::browser::set_wait_scale(1);
  Json r = _tour(sdk::standalone_context("core.assistant.deliver", "/nonexistent/qov-home"), served->url(),
                 out.path(), site.path());
  EXPECT_EQ(r["places"], (Json{"About", "Book", "Menu", "Contact", "Extra"}));
  EXPECT_EQ(r["form"]["after"], std::string("Thanks ") + TEST_NAME + " at 08:00 b agreed");
  EXPECT_EQ(r["files"][0], out.file("site_tour.mp4"));
  EXPECT_FALSE(r.contains("backend"));
}

}  // namespace
}  // namespace core::assistant::deliver
