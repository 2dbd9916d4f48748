/*
 * Builds the module table for core.assistant.deliver: each entry binds a name and its named
 * arguments to a function of the delivery files and turns the C++ result into JSON. Most entries
 * pass straight through to their target. A few wrap it: _run's pair becomes an array, and the
 * browser entries launch a browser and open the page before handing it on. The functions from
 * delivery_functions() are appended after this table's own entries, so one module exposes both
 * sets.
 */
#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deliver/test_values.h"
#include "lib/browser.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::assistant::deliver {

using qov::Json;
using namespace std::chrono_literals;

// Builds a new Module on each call, and the returned Module owns its function list.
sdk::Module module() {
  sdk::Module m{"core.assistant.deliver",
          {
              sdk::def("_free_port", [] { return _free_port(); }),
              sdk::def("_run",
                       [](const std::vector<std::string>& cmd, const std::filesystem::path& cwd, int64_t timeout) {
                         // The (exit code, output) pair from _run becomes a two-element array,
                         // e.g. [0, "built"], since JSON has no tuple.
                         auto [code, output] = _run(cmd, cwd, timeout);
                         return Json::array({code, output});
                       },
                       sdk::arg("cmd"), sdk::arg("cwd"), sdk::arg("timeout") = 600),
              sdk::def("find_site", [](const std::filesystem::path& cwd) { return Json(find_site(cwd)); },
                       sdk::arg("cwd")),
              // Outside a caller's scope the served address is handed out once: the server is started, waited
              // for and stopped again before the call returns.
              sdk::def("_serve",
                       [](const FoundSite& site) {
                         auto served = _serve(site);
                         // ready is false when the server never accepted a connection while Served
                         // waited; the url is returned either way.
                         return Json{{"url", served->url()}, {"ready", served->ready()}};
                       },
                       sdk::arg("site")),
              sdk::def("_shoot", [](const std::string& url, const std::filesystem::path& out) { return _shoot(url, out); },
                       sdk::arg("url"), sdk::arg("out")),
              // `page` is the address of the page to open at desktop size.
              sdk::def("_stitched_full",
                       [](const std::string& page, const std::filesystem::path& path) {
                         // The browser lives only in this lambda's scope, after _stitched_full has
                         // written its file.
                         auto browser = qov::browser::Browser::launch();
                         auto p = browser->new_page(qov::browser::ContextOptions{});
                         // The page is given 60000 ms to load before the stitched capture runs.
                         p->goto_url(page, 60000ms);
                         _stitched_full(*p, path);
                         // Returns JSON null: the result is the file written at `path`, not a
                         // value.
                         return Json(nullptr);
                       },
                       sdk::arg("page"), sdk::arg("path")),
              sdk::def("_shoot_live",
                       [](const std::string& url, const std::filesystem::path& out) { return _shoot_live(url, out); },
                       sdk::arg("url"), sdk::arg("out")),
              sdk::def("_within", &_within, sdk::arg("kind"), sdk::arg("value"), sdk::arg("lo"), sdk::arg("hi")),
              sdk::def("_visit_day", &_visit_day),
              sdk::def("_has_test_row", &_has_test_row, sdk::arg("tables")),
              sdk::def("TEST_EMAIL", [] { return std::string(TEST_EMAIL); }),
              sdk::def("TEST_NAME", [] { return std::string(TEST_NAME); }),
              sdk::def("TEST_PHONE", [] { return std::string(TEST_PHONE); }),
              sdk::def("_tour", &_tour, sdk::arg("url"), sdk::arg("out"), sdk::arg("root")),
              // `page` is the address of the page whose form is sent, opened at desktop size.
              sdk::def("_send_form",
                       [](const sdk::ModuleContext& ctx, const std::string& page, const std::filesystem::path& out,
                          int64_t n) {
                         auto browser = qov::browser::Browser::launch();
                         auto p = browser->new_page(qov::browser::ContextOptions{});
                         // A 30-second load limit, shorter than the stitched capture's.
                         p->goto_url(page, 30000ms);
                         // `n` arrives as a 64-bit integer from JSON and is narrowed to int; it
                         // numbers the screenshot file form_sent_<n>.png.
                         auto sent = _send_form(ctx, *p, out, static_cast<int>(n));
                         // _send_form yields nothing when the page shows no visible form or the
                         // form has no submit control, and that case is reported as null rather
                         // than as an empty object.
                         return sent ? *sent : Json(nullptr);
                       },
                       sdk::arg("page"), sdk::arg("out"), sdk::arg("n")),
              sdk::def("_UNREACHABLE", [] { return std::string(_UNREACHABLE); }),
              sdk::def("_recipe", [](const std::string& name) { return _recipe(name); }, sdk::arg("name")),
          },
          nullptr,
          nullptr};
  // The delivery functions are moved in after this file's own entries, so they come last in the
  // list.
  for (auto& f : delivery_functions()) m.functions.push_back(std::move(f));
  return m;
}

}  // namespace core::assistant::deliver
