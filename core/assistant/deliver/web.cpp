// The web road: the site built, served on 127.0.0.1, photographed and filmed, toured, its form's row looked for in
// its database, its files scanned for secret keys, its checkout checked, then the publish card or the reason there
// is none. Every stage moves the checklist; the local server runs only for the capture and the tour.
#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "core/assistant/deliver/outside.h"
#include "core/assistant/deliver/text.h"
#include "core/assistant/site_database/site_database.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::deliver {

namespace fs = std::filesystem;
using qov::Json;

namespace {

// "TypeName: message", as the checklist and the result show a failure.
std::string failure_text(const std::exception& e) {
  // A py::Exception keeps its own described form; any other exception gets an "Error: " prefix
  // before what().
  if (auto p = dynamic_cast<const py::Exception*>(&e)) return py::describe(*p);
  return std::string("Error: ") + e.what();
}

// Keeps the last n characters as py::len and py::slice count them; text no longer than n comes
// back whole, so a 2000-character log with n 1500 is sliced from 500.
std::string last_n(const std::string& text, size_t n) {
  const size_t len = py::len(text);
  return len <= n ? text : py::slice(text, static_cast<int64_t>(len - n));
}

// Adds "s" unless n is 1, then the suffix: counted(0, "place", " visited") gives "0 places
// visited".
std::string counted(size_t n, const std::string& one, const std::string& many_suffix) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s") + many_suffix;
}

// Throws TypeError for a non-object and KeyError naming the key when it is absent, so a malformed
// record fails as a Python-style error the callers catch or pass on.
const Json& field(const Json& record, const char* key) {
  if (!record.is_object()) throw py::TypeError(std::string("a record with ") + key + " was expected");
  auto it = record.find(key);
  if (it == record.end()) throw py::KeyError(std::string("'") + key + "'");
  return *it;
}

// An absent key and a null value both come back as null Json; unlike field, a missing key never
// throws.
Json value_or_empty(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? Json() : *it;
}

// An empty optional, an empty name or "none" all mean nothing is published.
bool deploys(const std::optional<std::string>& deploy) { return deploy && !deploy->empty() && *deploy != "none"; }

// The site's own database read when the tour made no check of its own; null when there is none or it fails.
Json backend_of(const fs::path& root) {
  // Without a site name nothing is asked of the outside module and the result is null.
  const std::optional<std::string> name = core::assistant::site_database::site_of(root);
  if (!name || name->empty()) return Json();
  try {
    // The site name, 5, null and the root path go as positional arguments.
    const Json answer =
        call_outside("core.assistant.backend_providers", "data", Json::array({*name, 5, nullptr, root.string()}));
    const Json& tables = field(answer, "tables");
    Json counts = Json::object();
    // Each table's record is reduced to its "count"; a table without one throws and the catch
    // below turns the whole answer into null.
    for (auto it = tables.begin(); it != tables.end(); ++it) counts[it.key()] = field(it.value(), "count");
    return Json{{"site", *name}, {"tables", counts}, {"form_row_saved", _has_test_row(tables)}};
  } catch (const std::exception&) {
    return Json();
  }
}

}  // namespace

// Stages run in order: build, browser, tour, secrets, payments, deploy. A failed build or capture
// returns at once with ok false; later failures lower ok and set stage and detail on the result
// while the remaining stages still run.
Json deliver_web(const Delivery& d) {
  const WebParts& parts = d.web;
  _NoSteps none;
  // When d.steps is null, every set goes to a local _NoSteps, so no stage needs a null check.
  Steps& steps = d.steps != nullptr ? *d.steps : none;
  const fs::path out = d.outputs / "delivery";
  fs::create_directories(out);
  // The checklist is declared before any stage is set on it.
  site_steps(steps, d.deploy);
  steps.set("build", "running");
  const FoundSite site = find_site(d.cwd);
  check_stop(d.stop);
  if (site.kind == "error") {
    // The checklist gets the log's first line; the result keeps only its last 1500 characters.
    steps.set("build", "failed", _first_line(site.log));
    return Json{{"vertical", "web"},
                {"ok", false},
                {"stage", "build"},
                {"detail", last_n(site.log, 1500)},
                {"files", Json::array()}};
  }
  steps.set("build", "done", _built_detail(Json(site)));
  const fs::path root = site.root;

  Json capture, tour;
  {
    // _serve's result lives only until this block's closing brace, so the server is up just for
    // the capture and the tour.
    auto served = _serve(site);
    const std::string url = served->url();
    steps.set("browser", "running");
    try {
      // A shoot given in parts replaces _shoot.
      capture = parts.shoot ? parts.shoot(url, out) : _shoot(url, out);
    } catch (const DeliveryStopped&) {
      // A stop passes straight through rather than being reported as a browser failure.
      throw;
    } catch (const std::exception& e) {
      const std::string t = failure_text(e);
      steps.set("browser", "failed", text::first_chars(t, 120));
      // Any other failure ends the delivery at stage "run" with the full text; the checklist shows
      // its first 120 characters.
      return Json{{"vertical", "web"}, {"ok", false}, {"stage", "run"}, {"detail", t}, {"files", Json::array()}};
    }
    const size_t broken = field(capture, "broken_images").size();
    const size_t errors = field(capture, "console_errors").size();
    // Only checks that "files" is present, so a capture without it fails here as a KeyError.
    field(capture, "files");
    // Broken pictures fail the browser step, while console errors are only noted: 2 of them give
    // "desktop and phone, filmed, 2 console errors".
    if (broken > 0) {
      steps.set("browser", "failed", counted(broken, "picture", " do not load"));
    } else {
      steps.set("browser", "done", "desktop and phone, filmed" +
                                       (errors > 0 ? ", " + std::to_string(errors) + " console errors" : std::string()));
    }
    check_stop(d.stop);
    steps.set("tour", "running");
    try {
      // Used when the delivery carries no context; built once and shared by every call.
      static const sdk::ModuleContext no_context{};
      tour = parts.tour ? parts.tour(url, out, root) : _tour(d.ctx ? *d.ctx : no_context, url, out, root);
      // A tour that returns anything but an object is handled like one that raised.
      if (!tour.is_object()) throw py::TypeError("the tour gave no record");
    } catch (const DeliveryStopped&) {
      throw;
    } catch (const std::exception& e) {
      // A failed tour does not end the delivery: its error is kept in the tour record with empty
      // places and files.
      tour = Json{{"places", Json::array()}, {"files", Json::array()}, {"error", failure_text(e)}};
    }
  }  // the local server stops here, before the checks that do not need it
  check_stop(d.stop);

  const Json error = value_or_empty(tour, "error");
  const Json backend_of_tour = value_or_empty(tour, "backend");
  const Json places = value_or_empty(tour, "places");
  const bool form_sent = sdk::py_truth(value_or_empty(tour, "form"));
  {
    // A missing or non-object backend becomes an empty object, so b.empty() means there is no
    // backend to judge.
    const Json b = backend_of_tour.is_object() ? backend_of_tour : Json::object();
    const bool b_error = sdk::py_truth(value_or_empty(b, "error"));
    // Only a literal true counts as saved.
    const bool saved = value_or_empty(b, "form_row_saved") == true;
    if (sdk::py_truth(error)) {
      steps.set("tour", "failed", text::first_chars(error.is_string() ? error.get<std::string>() : error.dump(), 120));
    } else {
      std::vector<std::string> bits = {counted(places.is_array() ? places.size() : 0, "place", " visited")};
      if (form_sent) bits.push_back("a form sent");
      // A missing row speaks of a form only when one was sent.
      if (!b.empty() && !b_error) {
        if (saved) {
          bits.push_back("its row reached the database");
        } else if (form_sent) {
          bits.push_back("no row reached the database");
        }
      }
      // The tour fails only when a backend record exists, no row was saved and a form was sent;
      // with no form the step is done.
      const bool failed = !b.empty() && !saved && form_sent;
      steps.set("tour", failed ? "failed" : "done", py::join(", ", bits));
    }
  }

  // ok starts from broken pictures alone; console errors and a failed tour do not lower it.
  bool ok = field(capture, "broken_images").empty();
  // The database is read directly only when the tour's backend is absent or null.
  Json backend = backend_of_tour.is_null() ? backend_of(root) : backend_of_tour;
  const bool row_missing = sdk::py_truth(backend) && value_or_empty(backend, "form_row_saved") != true && form_sent;
  if (row_missing) ok = false;

  // The tour's files come first, then the capture's.
  Json files = tour.contains("files") && tour["files"].is_array() ? tour["files"] : Json::array();
  for (const Json& f : capture["files"]) files.push_back(f);
  Json res{{"vertical", "web"}, {"ok", ok}, {"stage", "done"}, {"site", site.kind}, {"root", site.root}};
  // Every capture key is copied, so one named like a key set above replaces it; "files" gets the
  // merged list.
  for (auto it = capture.begin(); it != capture.end(); ++it) {
    res[it.key()] = it.key() == "files" ? files : it.value();
  }
  Json tour_record = tour;
  // Its files are already in the merged list.
  tour_record.erase("files");
  res["tour"] = tour_record;
  if (sdk::py_truth(backend)) res["backend"] = backend;
  if (row_missing) res["detail"] = "the form was sent, but no row reached the site's database";

  check_stop(d.stop);
  steps.set("secrets", "running");
  // Unlike payments, this call has no catch: a failing scan, or one without "ok", raises out of
  // deliver_web.
  const Json scan = call_outside("core.assistant.site_safety", "scan", Json::array({root.string()}));
  res["security"] = scan;
  if (sdk::py_truth(field(scan, "ok"))) {
    steps.set("secrets", "done", std::string("nothing secret goes live"));
  } else {
    steps.set("secrets", "failed", std::string("a secret key is in the site's files"));
    ok = false;
    res["ok"] = false;
    // A secret overrides stage and detail even when an earlier check already failed.
    res["stage"] = "security";
    const Json told = call_outside("core.assistant.site_safety", "summary", Json::array({scan}));
    res["detail"] = told.is_string() ? told.get<std::string>() : told.dump();
  }

  check_stop(d.stop);
  // The payments check: a check that fails without naming a problem, or that raises, fails the delivery too.
  std::optional<std::string> payment_problem;
  try {
    const Json pay = call_outside("core.assistant.site_payments", "check_site", Json::array({root.string()}));
    // A null answer means no payments to check, and the checklist gets no payments row.
    if (!pay.is_null()) {
      res["payments"] = pay;
      // The payments row joins the checklist only once a check has answered.
      site_steps(steps, d.deploy, true);
      if (sdk::py_truth(value_or_empty(pay, "ok"))) {
        const Json offers = value_or_empty(pay, "offers");
        steps.set("payments", "done", counted(offers.is_array() ? offers.size() : 0, "offer", " checked"));
      } else {
        std::vector<std::string> problems;
        if (const Json p = value_or_empty(pay, "problems"); p.is_array()) {
          for (const Json& x : p) problems.push_back(x.is_string() ? x.get<std::string>() : x.dump());
        }
        if (problems.empty()) problems.push_back("the payments check failed without naming a problem");
        steps.set("payments", "failed", text::first_chars(problems.front(), 120));
        // Every named problem goes into the detail, joined by "; "; the checklist shows only the
        // first.
        payment_problem = py::join("; ", problems);
      }
    }
  } catch (const DeliveryStopped&) {
    throw;
  } catch (const std::exception& e) {
    const std::string t = failure_text(e);
    site_steps(steps, d.deploy, true);
    steps.set("payments", "failed", text::first_chars(t, 120));
    payment_problem = t;
  }
  // Payments set stage and detail only when nothing earlier failed, so the first failure's detail
  // stays.
  if (payment_problem && ok) {
    ok = false;
    res["ok"] = false;
    res["stage"] = "payments";
    res["detail"] = "payments: " + *payment_problem;
  }

  check_stop(d.stop);
  if (!ok) {
    steps.set("deploy", "pending", std::string("not deployed: a check above failed"));
  } else if (deploys(d.deploy) && site.kind == "next") {
    res["deploy_ok"] = false;
    res["deploy_detail"] = "a Next.js server build is deployed from its repo, not here";
    steps.set("deploy", "failed", std::string("a Next.js server build is deployed from its repo"));
  } else if (deploys(d.deploy)) {
    // Only a passing delivery with a real target reaches the publish card.
    ask_to_publish(*d.deploy, root, out, res, d.publish, steps, "site");
  }
  return res;
}

}  // namespace core::assistant::deliver
