// The spending watcher: what the agent runs cost this month against the user's budget, the Vercel account's
// projects against its limit of 200, and the characters left on the ElevenLabs plan.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

namespace fs = std::filesystem;

// The cost of one run folder: nullopt when its meta.json cannot be read or parsed.
std::optional<double> run_cost(const fs::path& folder) {
  // An unreadable meta.json, or one that is not valid UTF-8, skips the folder instead of failing
  // the sum.
  auto text = qov::fs::read_file(folder / "meta.json");
  if (!text.ok() || !py::is_valid_utf8(*text)) return std::nullopt;
  Json meta = qov::parse_json(*text);
  if (meta.is_discarded()) return std::nullopt;
  // Parsed JSON that is not an object raises Python's error for calling .get on it.
  if (!meta.is_object()) throw py::AttributeError("'" + sdk::py_type_name(meta) + "' object has no attribute 'get'");
  auto it = meta.find("cost_usd");
  // A missing or falsy cost counts as 0.
  if (it == meta.end() || !sdk::py_truth(*it)) return 0.0;
  if (!it->is_number() || it->is_boolean()) {
    // This TypeError is not caught by spend_in, so one bad run folder fails the whole watcher.
    throw py::TypeError("a run's cost_usd must be a number, not " + sdk::py_type_name(*it));
  }
  return it->get<double>();
}

std::string with_commas(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each group of three digits counted from the right: 1234567 gives
    // "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string percent_encoded(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // RFC 3986 unreserved characters stay as they are; every other byte becomes %XX in upper case,
    // so each byte of a multi-byte UTF-8 character is encoded.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A cursor or team id as the query shows it: a number in decimal, a text as it is; "" for none.
std::string query_value(const Json& v) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return "";
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_string()) return percent_encoded(text_of(v));
  // A whole float gives its integer digits, so 1700000000000.0 becomes "1700000000000". A fraction
  // or any other type throws; _vercel_projects catches that and answers nullopt.
  if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()) {
    return std::to_string(static_cast<int64_t>(v.get<double>()));
  }
  throw py::TypeError("a cursor must be a number or a text");
}

std::optional<Json> json_object_file(const fs::path& file) {
  auto text = qov::fs::read_file(file);
  if (!text.ok()) return std::nullopt;
  Json v = qov::parse_json(*text);
  // Unreadable, unparsable and non-object files all give nullopt alike.
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// A whole number of an answer: an integer, or a float without a fraction.
std::optional<int64_t> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  // Infinities and NaN are refused before the fraction test.
  if (v.is_number_float() && std::isfinite(v.get<double>()) && std::floor(v.get<double>()) == v.get<double>()) {
    return static_cast<int64_t>(v.get<double>());
  }
  return std::nullopt;
}

// At most 100 pages of 100 projects are asked for.
constexpr int kVercelPages = 100;

}  // namespace

std::string money(double value) {
  char buf[64];
  // Two decimals, rounded by printf: 3.456 gives "3.46".
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

std::pair<double, double> spend_in(const std::string& root, double now) {
  const py::DateTime t = py::fromtimestamp(now);
  // Run folders are matched by name prefix against the local date: a folder starts with the year
  // and month ("%Y%m") to count for the month, and with the day as well to count for today.
  const std::string month_prefix = t.strftime("%Y%m");
  const std::string day_prefix = t.strftime("%Y%m%d");
  double today = 0, month = 0;
  std::error_code ec;
  // A missing root or a read error ends the loop quietly, leaving whatever has been summed so far,
  // zero when nothing was read.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(month_prefix)) continue;
    auto cost = run_cost(it->path());
    if (!cost) continue;
    month += *cost;
    if (name.starts_with(day_prefix)) today += *cost;
  }
  // Both sums are rounded to cents only after adding up.
  return {py::round(today, 2), py::round(month, 2)};
}

std::pair<double, double> _qov_spend(const sdk::ModuleContext& ctx) {
  // runs_root is called with no arguments and must give a path as text.
  const Json root = sdk::import_function("core.assistant.run_log", "runs_root")(sdk::Args{});
  if (!root.is_string()) throw py::TypeError("runs_root gave a " + sdk::py_type_name(root) + ", not a path");
  return spend_in(root.get<std::string>(), now_seconds(ctx));
}

std::optional<int64_t> _vercel_projects() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  // The Vercel CLI's own login files under HOME; both must be JSON objects.
  const fs::path dir = fs::path(home) / "Library" / "Application Support" / "com.vercel.cli";
  auto auth = json_object_file(dir / "auth.json");
  auto config = json_object_file(dir / "config.json");
  if (!auth || !config) return std::nullopt;
  auto token = auth->find("token");
  if (token == auth->end() || !token->is_string() || token->get<std::string>().empty()) return std::nullopt;
  try {
    // The CLI's current team, when set, limits the count to that team's projects.
    const std::string team = query_value(config->value("currentTeam", Json(nullptr)));
    const std::string base = base_address("VERCEL_BASE_URL", "https://api.vercel.com");
    int64_t count = 0;
    std::string cursor;
    std::set<std::string> seen;
    // A service that hands back a cursor it gave before would be asked for ever: such an answer tells nothing.
    for (int page = 0; page < kVercelPages; ++page) {
      qov::http::Request req;
      req.url = base + "/v9/projects?limit=100";
      // The cursor from the previous page is sent back as "until".
      if (!cursor.empty()) req.url += "&until=" + cursor;
      if (!team.empty()) req.url += "&teamId=" + team;
      req.headers = {{"Authorization", "Bearer " + token->get<std::string>()}};
      // key_sent is true, so a plain-HTTP VERCEL_BASE_URL that is not loopback is refused before
      // the token is sent.
      Outside answer = send_once(std::move(req), std::chrono::seconds(30), true);
      if (!answer.body) return std::nullopt;
      Json body = qov::parse_json(*answer.body);
      if (body.is_discarded() || !body.is_object()) return std::nullopt;
      // A page without "projects" adds nothing but does not fail.
      if (auto p = body.find("projects"); p != body.end()) {
        if (!p->is_array()) return std::nullopt;
        count += static_cast<int64_t>(p->size());
      }
      Json pagination = body.value("pagination", Json(nullptr));
      if (!sdk::py_truth(pagination)) pagination = Json::object();
      if (!pagination.is_object()) return std::nullopt;
      cursor = query_value(pagination.value("next", Json(nullptr)));
      // No next cursor means the last page, and the count is complete.
      if (cursor.empty()) return count;
      if (!seen.insert(cursor).second) return std::nullopt;
    }
    // Reached only after 100 pages, with the count so far.
    return count;
  } catch (const py::Exception&) {
    return std::nullopt;
  }
}

std::optional<std::pair<int64_t, int64_t>> _elevenlabs_left(const sdk::ModuleContext& ctx) {
  // The key comes from the ELEVENLABS_API_KEY environment variable or the stored
  // "elevenlabs_api_key".
  const Json key = _get(ctx, "ELEVENLABS_API_KEY", "elevenlabs_api_key");
  if (!key.is_string() || key.get<std::string>().empty()) return std::nullopt;
  qov::http::Request req;
  req.url = base_address("ELEVENLABS_BASE_URL", "https://api.elevenlabs.io") + "/v1/user/subscription";
  req.headers = {{"xi-api-key", key.get<std::string>()}};
  Outside answer = send_once(std::move(req), std::chrono::seconds(20), true);
  if (!answer.body) return std::nullopt;
  Json body = qov::parse_json(*answer.body);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  // Missing fields default to 0, so an answer without them gives (0, 0), which the watcher then
  // shows but never alerts on. A field that is not a whole number gives nullopt.
  auto limit = whole(body.value("character_limit", Json(0)));
  auto used = whole(body.value("character_count", Json(0)));
  if (!limit || !used) return std::nullopt;
  // Returns (left, limit); left goes negative when more than the limit was used.
  return std::make_pair(*limit - *used, *limit);
}

Json watch_spend(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  double budget = 100;
  const Json raw = cfg.value("monthly_usd", Json(nullptr));
  // A falsy monthly_usd (missing, null, 0, "") keeps the default of 100.
  if (sdk::py_truth(raw)) {
    if (raw.is_string()) {
      budget = py::float_(raw.get<std::string>());
    } else if (raw.is_number() && !raw.is_boolean()) {
      budget = raw.get<double>();
    } else {
      throw py::TypeError("monthly_usd must be a number, not " + sdk::py_type_name(raw));
    }
    // A budget that reads as nothing is the default one, as an empty one is.
    if (budget == 0) budget = 100;
  }
  const auto [today, month] = _qov_spend(ctx);
  Json next = state;
  Json alerts = Json::array();
  const std::string whole_budget = std::to_string(py::round(budget));
  std::vector<std::string> parts = {"Qov agents: $" + money(today) + " today, $" + money(month) + " this month of $" +
                                    whole_budget};
  const std::string m = py::fromtimestamp(now_seconds(ctx)).strftime("%Y-%m");
  // Each threshold alerts once per calendar month through a state flag such as
  // "budget80:<year-month>". With a budget of 100 and 85 spent, only the 80% alert fires; both can
  // fire in the same run.
  for (int p : {80, 100}) {
    const std::string flag = "budget" + std::to_string(p) + ":" + m;
    if (month >= budget * p / 100 && !marked(next, flag)) {
      next[flag] = true;
      alerts.push_back(alert("Agent spending at " + std::to_string(p) + "% of your monthly budget",
                             "$" + money(month) + " of $" + whole_budget + " this month ($" + money(today) +
                                 " today)."));
    }
  }
  if (auto n = _vercel_projects()) {
    parts.push_back("Vercel: " + std::to_string(*n) + " of 200 projects");
    // Warns once a month from 190 projects on, 10 short of the limit of 200.
    if (*n >= 190 && !marked(next, "vercel:" + m)) {
      next["vercel:" + m] = true;
      alerts.push_back(alert("Vercel: " + std::to_string(*n) + " of 200 projects used",
                             "At 200 new sites cannot be published. Old test projects can be removed."));
    }
  }
  if (auto eleven = _elevenlabs_left(ctx)) {
    const auto [left, limit] = *eleven;
    const std::string words = with_commas(left) + " of " + with_commas(limit);
    parts.push_back("ElevenLabs: " + words + " characters left");
    // Alerts below 10% left, once a month: a limit of 100,000 with 9,000 left alerts. A limit of 0
    // never does.
    if (limit != 0 && static_cast<double>(left) < static_cast<double>(limit) * 0.1 && !marked(next, "eleven:" + m)) {
      next["eleven:" + m] = true;
      alerts.push_back(alert("ElevenLabs is almost used up", words + " characters left."));
    }
  }
  // Each service that answered adds one part to the summary; a service with no answer is simply
  // left out.
  return result(std::move(alerts), py::join("; ", parts), std::move(next));
}

}  // namespace core::assistant::watchers
