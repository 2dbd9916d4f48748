/*
 * Tours a delivered site in a recorded desktop browser and tries its forms, reporting what it saw
 * and whether a form's entry reached the site's database. _tour opens the address and visits each
 * place a page-side recipe returns, either scrolling to an anchor or loading a same-origin path,
 * and screenshots each one. It then tries to open a dialog and sends up to three forms through
 * _send_form, on the home page and on the tour's other pages. The site's table counts are read
 * before the forms and again after the browser closes, so new_test_row looks only at rows that
 * arrived in between. _send_form first marks the form with data-qov-* attributes through
 * mark_form_js, and every later step finds fields by those marks. The recording is converted to
 * site_tour.mp4 once the browser has closed.
 */
#include <algorithm>
#include <set>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/test_values.h"
#include "core/assistant/deliver/text.h"
#include "core/assistant/site_database/site_database.h"
#include "lib/browser.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::deliver {

namespace fs = std::filesystem;
using qov::Json;
using qov::browser::pause_ms;
using namespace std::chrono_literals;

namespace {

// The visibility test shared by form marking and the field checks: the element has a non-zero box
// and is not CSS-hidden. display:none gives a zero box and so counts as hidden.
const char* kVisible =
    "e => { const r = e.getBoundingClientRect(); const s = getComputedStyle(e); "
    "return r.width > 0 && r.height > 0 && s.visibility !== 'hidden'; }";

// Marks the first visible form and its fields so that later steps can name them; the number of fields, or -1
// when the page shows no form.
std::string mark_form_js() {
  // Old marks are removed first, so repeated calls on one page never leave two forms marked. The
  // submit control is the first typed submit or untyped button.
  return std::string("() => { const visible = ") + kVisible +
         "; const f = [...document.querySelectorAll('form')].find(visible); if (!f) return -1; "
         "document.querySelectorAll('[data-qov-form]').forEach(e => e.removeAttribute('data-qov-form')); "
         "f.setAttribute('data-qov-form', '1'); const fields = [...f.querySelectorAll('input, textarea, select')]; "
         "fields.forEach((e, i) => e.setAttribute('data-qov-field', String(i))); "
         "const s = f.querySelector('button[type=submit], input[type=submit], button:not([type])'); "
         "if (s) s.setAttribute('data-qov-submit', '1'); return fields.length; }";
}

// Matches field i only inside the marked form: field 2 is [data-qov-form] [data-qov-field="2"].
std::string field_selector(int i) { return "[data-qov-form] [data-qov-field=\"" + std::to_string(i) + "\"]"; }

std::string error_text(const std::exception& e) {
  // A py::Exception reports its type name; any other exception reads "Error".
  if (auto p = dynamic_cast<const py::Exception*>(&e)) return p->type();
  return "Error";
}

std::vector<std::string> page_lines(qov::browser::Page& page) {
  Json text = page.evaluate("() => document.body.innerText");
  std::vector<std::string> lines;
  std::string t = text.is_string() ? text.get<std::string>() : "";
  size_t start = 0;
  // Splits on "\n" and keeps empty lines, so text ending in a newline gives a trailing empty line.
  for (size_t nl; (nl = t.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(t.substr(start, nl - start));
  lines.push_back(t.substr(start));
  return lines;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The address of a place's path on the site: the site's address without its trailing slashes, then the path. A
// place whose address lands on another origin (a path that smuggles in a user part or a host) is refused.
std::string place_address(const std::string& base, const std::string& path) {
  const std::string address = without_trailing_slashes(base) + path;
  auto site = qov::http::parse_url(base);
  auto place = qov::http::parse_url(address);
  if (!site || !place || place->scheme != site->scheme || place->host_port != site->host_port)
    throw py::ValueError("the place " + path + " is not on the site " + base);
  return address;
}

// The site's tables with their row counts and newest rows, from the database reader of the site's provider.
Json site_tables(const std::string& site, const fs::path& root) {
  const sdk::Function& data = sdk::import_function("core.assistant.backend_providers", "data");
  // The reader is called with the site, 5, null and the project root, and only its tables field is
  // used.
  Json read = data(sdk::Args::from_json(Json::array({site, 5, nullptr, root.string()})));
  // at() throws when the answer has no tables; each caller catches it.
  return read.at("tables");
}

// Each table's row count, in the reader's order.
Json table_counts(const Json& tables) {
  Json counts = Json::object();
  // at() makes a table without a count throw.
  for (const auto& t : tables.items()) counts[t.key()] = t.value().at("count");
  return counts;
}

// Whether a row that arrived since `before` (the counts read before the forms were sent) holds a test value. The
// rows come newest first, so a table that grew by k rows has its new rows at the front.
bool new_test_row(const Json& tables, const Json& before) {
  Json fresh = Json::object();
  for (const auto& t : tables.items()) {
    const Json& rows = t.value().at("rows");
    // A table absent before counts from zero, so all of its listed rows may be new.
    const int64_t was = before.contains(t.key()) ? before[t.key()].get<int64_t>() : 0;
    const int64_t grown = t.value().at("count").get<int64_t>() - was;
    Json kept = Json::array();
    // Takes the first `grown` rows, capped at the rows returned. A table that went from 4 to 6
    // rows contributes its two newest; one that shrank contributes none.
    for (int64_t i = 0; i < grown && i < static_cast<int64_t>(rows.size()); ++i) kept.push_back(rows[i]);
    fresh[t.key()] = {{"rows", kept}};
  }
  // Only the fresh rows are searched, so a test row left by an earlier check does not count.
  return _has_test_row(fresh);
}

}  // namespace

// The page-side test for fields a visitor could not reach: out of tab order, inside an aria-hidden
// ancestor, at most 1 px wide or high, or wholly off the page to the left or right.
const char* const _UNREACHABLE =
    "e => { if (e.tabIndex < 0) return true; "
    "for (let a = e; a; a = a.parentElement) if (a.getAttribute('aria-hidden') === 'true') return true; "
    "const r = e.getBoundingClientRect(); "
    "return r.width <= 1 || r.height <= 1 || r.right <= 0 || r.left >= document.documentElement.scrollWidth; }";

// Fills the first visible form on the current page with test values and submits it. Returns the
// filled fields, a screenshot path and up to three new lines of page text, or nullopt when there
// is no form or no submit control.
std::optional<Json> _send_form(const sdk::ModuleContext& ctx, qov::browser::Page& page, const fs::path& out, int n) {
  // mark_form_js returns -1 when no visible form exists.
  const int count = page.evaluate(mark_form_js()).get<int>();
  if (count < 0) return std::nullopt;
  page.scroll_into_view("[data-qov-form]", 5000ms);
  pause_ms(700);
  Json filled = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string sel = field_selector(i);
    // The selector is JSON-quoted, so it can be spliced into page scripts as a string literal.
    const std::string el = "document.querySelector(" + Json(sel).dump() + ")";
    Json facts = page.evaluate("(() => { const e = " + el +
                               "; const a = n => { const v = e.getAttribute(n); return v ? v : ''; }; "
                               "return {kind: a('type').toLowerCase(), name: (a('name') || a('id')).toLowerCase(), "
                               "tag: e.tagName.toLowerCase(), visible: (" + kVisible + ")(e)}; })()");
    // name falls back to id, and both are lowercased, so the matching below uses lowercase
    // substrings.
    const std::string kind = facts["kind"], name = facts["name"], tag = facts["tag"];
    if (!facts["visible"].get<bool>()) continue;
    // Hidden, submit, button, radio and file inputs are left alone.
    if (kind == "hidden" || kind == "submit" || kind == "button" || kind == "radio" || kind == "file") continue;
    if (page.evaluate("(" + std::string(_UNREACHABLE) + ")(" + el + ")") == Json(true)) continue;
    if (kind == "checkbox") {
      // A checkbox that can't be ticked within 2 s is skipped silently; ticked or not, it is never
      // listed as filled.
      try {
        page.check(sel, 2000ms);
      } catch (const std::exception&) {
      }
      continue;
    }
    if (tag == "select") {
      Json options = page.evaluate("(e => [...e.options].filter(o => o.value && !o.disabled).map(o => o.value))(" +
                                   el + ")");
      if (!options.is_array() || options.empty()) continue;
      // The second option with a value is picked when there are two or more, otherwise the only
      // one.
      page.select_option(sel, options.size() >= 2 ? options[1] : options[0], 30000ms);
      filled.push_back(name.empty() ? tag : name);
      continue;
    }
    auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
    std::string value;
    // Order matters: "email_name" gets the name value, and "guest_email" gets the email because
    // the mail check comes before the guest check.
    if (has("name")) value = TEST_NAME;
    else if (kind == "email" || has("mail")) value = TEST_EMAIL;
    else if (kind == "tel" || has("phone")) value = TEST_PHONE;
    else if (kind == "number" || has("party") || has("guest") || has("people") || has("size")) value = "2";
    else if (kind == "date") value = _visit_day(ctx);
    else if (kind == "time") value = "19:00";
    else if (tag == "textarea") value = "This is Qov checking the form works, please ignore.";
    else value = "Qov check";
    // Number, time and date values are moved into the field's min/max, each read as a string or as
    // absent.
    if (kind == "number" || kind == "time" || kind == "date") {
      Json bounds = page.evaluate("(() => { const e = " + el + "; return [e.getAttribute('min'), e.getAttribute('max')]; })()");
      auto opt = [](const Json& j) { return j.is_string() ? std::optional<std::string>(j.get<std::string>()) : std::nullopt; };
      value = _within(kind, value, opt(bounds[0]), opt(bounds[1]));
    }
    try {
      static const std::set<std::string> one_step = {"date", "time", "datetime-local", "number", "month", "week"};
      // These kinds are set with one fill and given 400 ms; all others are cleared and then typed
      // at 20 ms per key.
      if (one_step.count(kind)) {
        page.fill(sel, value, 3000ms);
        pause_ms(400);
      } else {
        page.fill(sel, "", 3000ms);
        page.type(sel, value, 20ms, 3000ms);
      }
      // A field whose fill or typing throws is not listed, and the loop goes on to the next field.
      filled.push_back(!name.empty() ? name : !kind.empty() ? kind : tag);
    } catch (const std::exception&) {
    }
  }
  pause_ms(500);
  // Without a submit control nothing is sent, even after fields were filled.
  if (page.evaluate("!!document.querySelector('[data-qov-form] [data-qov-submit]')") != Json(true))
    return std::nullopt;
  auto before_lines = page_lines(page);
  // The lines already on the page before the click, compared untrimmed, so only text that appears
  // after it is reported.
  std::set<std::string> before(before_lines.begin(), before_lines.end());
  page.click("[data-qov-form] [data-qov-submit]", 5000ms);
  // A fixed 3.5 s pause for the response before the screenshot.
  pause_ms(3500);
  fs::path shot = out / ("form_sent_" + std::to_string(n) + ".png");
  page.screenshot(shot);
  std::vector<std::string> kept;
  for (const auto& line : page_lines(page)) {
    std::string t = py::strip(line);
    if (t.empty() || before.count(line)) continue;
    kept.push_back(t);
  }
  std::string after;
  // Up to three new lines, joined by " · " and cut to 240 characters.
  for (size_t i = 0; i < kept.size() && i < 3; ++i) after += (i ? " \u00b7 " : "") + kept[i];
  return Json{{"filled", filled}, {"shot", shot.string()}, {"after", text::first_chars(after, 240)}};
}

// Returns the places visited (failures noted), the first form attempt that filled any fields, all
// form attempts and the files, with the tour video first when it was made. When the project has a
// site database it also returns the table counts and whether a test row was saved.
Json _tour(const sdk::ModuleContext& ctx, const std::string& url, const fs::path& out, const fs::path& root) {
  Json result = {{"places", Json::array()}, {"form", nullptr}, {"files", Json::array()}};
  const fs::path videos = out / "_video_tour";
  std::optional<std::string> site;
  std::optional<Json> counts_before;
  {
    auto browser = qov::browser::Browser::launch();
    // A 1440×900 viewport at scale 1, recording video into `videos` at 1440×900.
    qov::browser::ContextOptions context{1440, 900, 1, false, false, videos, 1440, 900};
    auto page = browser->new_page(context);
    page->goto_url(url, 60000ms);
    pause_ms(1500);
    Json places = page->evaluate(_recipe("delivery_tour_js"));
    if (!places.is_array()) throw py::TypeError("the tour script did not return a list of places");
    bool other_pages = false;
    int n = 0;
    for (const auto& place : places) {
      const std::string label = place.at("label").get<std::string>();
      const std::string hash = place.at("hash").get<std::string>();
      const std::string path = place.at("path").get<std::string>();
      // Any place with a path means the page has left the start address and must return to it
      // before the dialog and forms.
      other_pages |= !path.empty();
      try {
        if (!hash.empty()) {
          page->evaluate("(h => { const el = document.querySelector(h); if (el) el.scrollIntoView({behavior: "
                         "'smooth'}); })(" + Json(hash).dump() + ")");
          // 1800 ms lets the smooth scroll finish before the screenshot.
          pause_ms(1800);
        } else {
          page->goto_url(place_address(url, path), 30000ms);
          pause_ms(1200);
          const double h = page->evaluate("document.documentElement.scrollHeight - innerHeight").get<double>();
          // Scrolls to the bottom in 30 steps, 60 ms apart, so the video shows the whole page: h =
          // 3000 gives 100, 200, … 3000 px.
          for (int i = 1; i <= 30; ++i) {
            page->evaluate("window.scrollTo(0, " + std::to_string(static_cast<int64_t>(h * i / 30)) + ")");
            pause_ms(60);
          }
          pause_ms(600);
        }
        // n counts only places that succeeded, so the files are tour_1.png, tour_2.png, … without
        // gaps.
        ++n;
        fs::path shot = out / ("tour_" + std::to_string(n) + ".png");
        page->screenshot(shot);
        result["files"].push_back(shot.string());
        result["places"].push_back(label);
      } catch (const std::exception& e) {
        // A failing place is still listed with its error type, and the tour goes on.
        result["places"].push_back(label + " (failed: " + error_text(e) + ")");
      }
    }
    if (other_pages) page->goto_url(url, 30000ms);
    try {
      Json opened = page->evaluate(_recipe("delivery_dialog_js"));
      // A JavaScript-style truthiness test on the dialog recipe's answer; a truthy answer is kept
      // as "opened".
      bool truthy = !(opened.is_null() || opened == Json(false) || opened == Json(0) || opened == Json("") ||
                      (opened.is_array() && opened.empty()));
      if (truthy) {
        pause_ms(1500);
        result["opened"] = opened;
      }
    } catch (const std::exception&) {
    }
    // The site's rows are counted before the forms are sent, so that only a row that arrives during this tour
    // can prove a form was saved.
    site = core::assistant::site_database::site_of(root);
    if (site) {
      try {
        counts_before = table_counts(site_tables(*site, root));
      } catch (const std::exception&) {
      }
    }
    Json forms = Json::array();
    // The empty target stands for the home page, which is tried first.
    std::vector<std::string> targets = {""};
    for (const auto& place : places)
      if (!place.at("path").get<std::string>().empty()) targets.push_back(place["path"]);
    for (const auto& target : targets) {
      // At most three entries: a page where a form was sent or an error was caught counts toward
      // the cap, but a page without a form does not.
      if (forms.size() >= 3) break;
      Json entry = {{"page", target.empty() ? "/" : target}};
      try {
        // The home page is reloaded only when the browser is elsewhere; trailing slashes are
        // ignored in the comparison.
        if (!target.empty() || without_trailing_slashes(page->url()) != without_trailing_slashes(url)) {
          page->goto_url(target.empty() ? without_trailing_slashes(url) : place_address(url, target), 30000ms);
          pause_ms(800);
        }
        // Forms are numbered by the entries recorded so far, so the screenshots run from
        // form_sent_1.png to at most form_sent_3.png.
        auto sent = _send_form(ctx, *page, out, static_cast<int>(forms.size()) + 1);
        // A page with no form or no submit control is not added to forms.
        if (!sent) continue;
        for (const auto& item : sent->items()) entry[item.key()] = item.value();
        result["files"].push_back((*sent)["shot"]);
      } catch (const std::exception& e) {
        entry["error"] = error_text(e) + ": " + text::first_chars(e.what(), 200);
      }
      forms.push_back(entry);
    }
    for (const auto& f : forms)
      if (f.contains("filled")) {
        // result.form is the first entry that has a filled list, that is, one where a form was
        // submitted.
        result["form"] = f;
        break;
      }
    result["forms"] = forms;
    page->close();
    browser->close();
  }
  std::vector<fs::path> films;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(videos, ec))
    if (e.path().extension() == ".webm") films.push_back(e.path());
  std::sort(films.begin(), films.end());
  if (!films.empty()) {
    fs::path mp4 = out / "site_tour.mp4";
    // The last .webm in name order is converted; the mp4 goes to the front of files only when the
    // conversion produced it.
    _convert_video(films.back(), mp4, out);
    if (fs::exists(mp4)) result["files"].insert(result["files"].begin(), mp4.string());
  }
  // The raw recordings are deleted whether or not the conversion worked; errors are held in ec
  // rather than thrown.
  fs::remove_all(videos, ec);
  if (site) {
    try {
      // The tables are read again after the tour, so the counts include rows the forms added.
      Json tables = site_tables(*site, root);
      // Without the counts from before the forms no row is known to have arrived during the tour.
      const bool saved = counts_before && new_test_row(tables, *counts_before);
      result["backend"] = {{"site", *site}, {"tables", table_counts(tables)}, {"form_row_saved", saved}};
    } catch (const std::exception& e) {
      // A read failure is reported in backend.error rather than failing the tour.
      result["backend"] = {{"site", *site}, {"error", error_text(e) + ": " + e.what()}};
    }
  }
  return result;
}

}  // namespace core::assistant::deliver
