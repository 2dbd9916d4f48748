// Chat sentences that ask for a job on a timetable, read by fixed patterns over folded text: the timetable and the
// task left once the timing words are cut out (parse_when), and the card the chat offers for it (proposal): a
// watcher card for a "tell me when ..." sentence, a schedule card for any other sentence with a timetable.
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "core/assistant/notify_channels/notify_channels.h"
#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/proposals.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::timed_agents {

namespace {

namespace re = py::re;

// The word list of the daily pattern's nouns: 'daily budget planner' names a thing, not a timetable.
constexpr const char* kDaily =
    "\\b(every day|each day|daily(?!\\s+(?:goals?|targets?|limits?|streaks?|totals?|intake|log|tracker|planner|"
    "journal|budget|habits?|specials?|menu|deals?|steps|average|challenges?|word|quotes?|puzzles?|bakes?|specials?|"
    "calories|water|amount|progress)\\b)|every morning|each morning|every evening|every night|her gun|her sabah|"
    "her aksam|her gece|gunluk(?!\\s+(?:hedef\\w*|limit\\w*|seri\\w*|toplam\\w*)))\\b";

// Named regex sources, looked up by name. Apart from the connector, they compile without
// IGNORECASE and so match lowercase text only. In `time`, groups 1–3 read "at 7", "saat 7.30" or
// "at 7pm"; groups 4–5 read "7:30", where the minutes are required; groups 6–7 read "7 pm". In
// `every_n`, group 1 is the count and group 2 the unit, so "every 2 hours" gives "2" and "hours".
const std::vector<std::pair<std::string, std::string>>& pattern_table() {
  static const std::vector<std::pair<std::string, std::string>> rows = {
      {"every_n",
       "\\b(?:every|her)\\s+(\\d+)\\s*(minutes?|mins?|hours?|hrs?|dakika(?:da)?|saat(?:te)?)(?:\\s*bir)?\\b"},
      {"hourly", "\\b(every hour|hourly|her saat(?: basi)?|saatte bir)\\b"},
      {"weekday", "\\b(every weekday|weekdays|on weekdays|hafta ici(?: her gun)?)\\b"},
      {"weekend", "\\b(every weekend|weekends|on weekends|hafta sonlari?)\\b"},
      {"daily", kDaily},
      {"time",
       "\\b(?:at|saat)\\s*(\\d{1,2})(?:[:.](\\d{2}))?\\s*(am|pm)?\\b|\\b(\\d{1,2})(?::(\\d{2}))\\b|"
       "\\b(\\d{1,2})\\s*(am|pm)\\b"},
      {"tomorrow", "\\b(tomorrow|yarin)\\b"},
      {"connector", "^(?:and|then|ve|sonra)\\s+"},
      {"ask",
       "\\b(tell|notify|alert|let me know|message|ping|text me|haber ver\\w*|bildir\\w*|uyar\\w*|yaz\\b|soyle|brief|"
       "brifing|ozet)"},
  };
  return rows;
}

// A linear search by name. An unknown name throws KeyError, which makes the first call to
// patterns() fail.
const std::string& pattern_text(std::string_view name) {
  for (const auto& [n, p] : pattern_table()) {
    if (n == name) return p;
  }
  throw py::KeyError(std::string(name));
}

// The patterns, compiled once.
struct Compiled {
  re::Pattern every_n = re::compile(pattern_text("every_n"));
  re::Pattern hourly = re::compile(pattern_text("hourly"));
  re::Pattern weekday = re::compile(pattern_text("weekday"));
  re::Pattern weekend = re::compile(pattern_text("weekend"));
  re::Pattern daily = re::compile(pattern_text("daily"));
  re::Pattern time = re::compile(pattern_text("time"));
  re::Pattern tomorrow = re::compile(pattern_text("tomorrow"));
  // The connector alone ignores case, because task_of applies it to the sentence as typed rather
  // than to the folded text.
  re::Pattern connector = re::compile(pattern_text("connector"), re::IGNORECASE);
  re::Pattern ask = re::compile(pattern_text("ask"));
  // Used by task_of to collapse runs of white space into one space.
  re::Pattern spaces = re::compile("\\s+");
  // Day code -> its three words' patterns, in week order.
  std::vector<std::pair<std::string, std::vector<re::Pattern>>> days;

  // For every day code in _DAY_WORDS, compiles day_pattern of each of that code's words, keeping
  // the code's iteration order.
  Compiled() {
    for (auto it = _DAY_WORDS().begin(); it != _DAY_WORDS().end(); ++it) {
      std::vector<re::Pattern> words;
      for (const Json& w : it.value()) words.push_back(re::compile(day_pattern(w.get<std::string>())));
      days.emplace_back(it.key(), std::move(words));
    }
  }
};

// A function-local static, built on the first call and shared by every later one.
const Compiled& patterns() {
  static const Compiled compiled;
  return compiled;
}

// One watch row: the card's kind, the subject regex, an optional trigger regex, the card name and
// the default schedule.
struct Intent {
  const char* kind;
  std::string subject;
  std::optional<std::string> trigger;
  const char* name;
  Json when;
};

Json every_minutes(int minutes) { return {{"kind", "every"}, {"minutes", minutes}}; }
Json daily_at(const char* time) { return {{"kind", "daily"}, {"time", time}}; }

// Row order matters, because watch_proposal takes the first row whose subject and trigger both
// match. For example, "notify me when an email arrives" passes the ask word "notify", misses the
// keys, brief and news subjects, and then matches the email subject and its trigger "arrives",
// which gives "Email watch" every 5 minutes.
const std::vector<Intent>& intents() {
  static const std::vector<Intent> rows = {
      {"keys", "\\b(api keys?|keys?|tokens?|logins?|credentials|anahtar\\w*|sifre\\w*)\\b",
       "\\b(expires?|expiring|runs? out|stops? working|invalid|dolarsa|dolunca|bitmeden|bozulursa|gecersiz\\w*)\\b",
       "Keys and logins", daily_at("07:30")},
      {"brief", "\\b(morning brief|daily brief|daily digest|sabah brifing\\w*|gunluk ozet)\\b", std::nullopt,
       "Morning brief", daily_at("08:00")},
      {"news",
       "\\b(tech news|the news|news page|hacker news|product hunt|github trending|haberler\\w*|teknoloji haber\\w*)\\b",
       std::nullopt, "Tech news", daily_at("07:00")},
      {"email", "\\b(e-?mail\\w*|mail\\w*|e-?posta\\w*|eposta\\w*)",
       "\\b(arrives?|comes? in|comes|gets? in|receive|lands?|gelirse|gelince|gelirse|dusunce|duserse)\\b",
       "Email watch", every_minutes(5)},
      {"forms",
       "\\b(books?|booking|reservations?|signs? up|sign-ups?|form|rezervasyon\\w*|kayit\\w*|basvuru\\w*)\\b",
       "\\b(when|whenever|if|every time|gelince|gelirse|olunca|yapinca|yaparsa)\\b", "New bookings and messages",
       every_minutes(5)},
      {"site", "\\b(goes down|is down|go down|offline|not loading|cokerse|kapanirsa|acilmazsa|erisilemezse)\\b",
       std::nullopt, "Site health", every_minutes(15)},
      {"spend", "\\b(spend\\w*|budget|costs?|harcama\\w*|butce\\w*|fatura\\w*)\\b",
       "\\b(more than|over|above|passes|reaches|gecerse|asarsa|ulasirsa)\\b", "Spending watch", every_minutes(60)},
  };
  return rows;
}

struct CompiledIntent {
  re::Pattern subject;
  std::optional<re::Pattern> trigger;
};

const std::vector<CompiledIntent>& compiled_intents() {
  // Built in the same order as intents(), so index i names the same row in both tables. A row
  // without a trigger matches on its subject alone.
  static const std::vector<CompiledIntent> rows = [] {
    std::vector<CompiledIntent> out;
    for (const Intent& i : intents()) {
      out.push_back({re::compile(i.subject), i.trigger ? std::optional(re::compile(*i.trigger)) : std::nullopt});
    }
    return out;
  }();
  return rows;
}

// The number a pattern's digits spell (Unicode digits as Python's int reads them); nothing past 64 bits.
std::optional<int64_t> number_of(const std::string& digits) {
  try {
    return py::int_(digits);
  } catch (const py::OverflowError&) {
    // The OverflowError thrown by py::int_ becomes "no number", so the caller simply ignores that
    // match.
    return std::nullopt;
  }
}

// Pads single digits only: 7 becomes "07" and 30 stays "30". The callers pass only checked hours
// and minutes.
std::string two_digits(int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

Json day_codes(const std::vector<std::string>& codes) {
  Json out = Json::array();
  for (const auto& c : codes) out.push_back(c);
  return out;
}

// The sentence as typed with every taken span blanked, white space collapsed, the ends trimmed and one leading
// connector word removed.
std::string task_of(std::string_view text, const std::vector<std::pair<int64_t, int64_t>>& spans) {
  std::u32string chars = py::to_u32(text);
  for (const auto& [start, end] : spans) {
    // Blanking stops at the end of the typed text's code points, so a span reaching past it is cut
    // short.
    for (int64_t i = start; i < end && i < static_cast<int64_t>(chars.size()); ++i) chars[i] = U' ';
  }
  const Compiled& p = patterns();
  // The strip removes spaces, commas, periods, semicolons, colons and hyphens from both ends after
  // white space is collapsed.
  std::string task = py::strip(p.spaces.sub(" ", py::from_u32(chars)), " ,.;:-");
  // With a count of 1 and the ^ anchor, only one connector at the very start is removed; "then and
  // x" keeps "and x".
  return p.connector.sub("", task, 1);
}

}  // namespace

// Builds the regex for one day word, letting it follow "every", "each", "on" or "her" and take a
// Turkish suffix. From "cuma" it matches "every cuma", "cuma gunu" and "cumalari".
std::string day_pattern(const std::string& word) {
  return "\\b(?:every |each |on |her )?" + word + "(?:\\s+gunu|\\s+gunleri|leri|lari)?\\b";
}

const std::vector<std::pair<std::string, std::string>>& sentence_patterns() { return pattern_table(); }

// Scans the folded sentence in a fixed order: interval, days, daily phrase, clock time, tomorrow.
// It records the span of each match it takes, then cuts those spans from the typed sentence to
// leave the task.
std::optional<std::pair<Json, std::string>> parse_when(std::string_view text, const py::DateTime& now) {
  const Compiled& p = patterns();
  const std::string folded = _fold(text);
  std::vector<std::pair<int64_t, int64_t>> spans;
  // Records the match's span and returns the match, so a caller can read its groups in the same
  // expression.
  auto take = [&](const re::Match& m) -> const re::Match& {
    spans.push_back(m.span());
    return m;
  };
  Json when = nullptr;

  // An interval: "every 30 minutes", "her 2 saatte bir"; a number past the whole numbers counts as none.
  bool interval = false;
  if (auto m = p.every_n.search(folded)) {
    const auto n = number_of(m->group(1));
    const std::string unit = m->group(2);
    const bool minutes = py::startswith(unit, {"min", "dak"});
    // Hours are multiplied by 60 only when that cannot overflow; otherwise the match is dropped.
    // For example, "every 2 hours" gives 120 minutes, while "every 30 mins" stays at 30.
    if (n && (minutes || *n <= std::numeric_limits<int64_t>::max() / 60)) {
      take(*m);
      when = {{"kind", "every"}, {"minutes", minutes ? *n : *n * 60}};
      interval = true;
    }
  }
  // "Hourly" is only read when no interval matched, so "every 2 hours" never also counts as
  // hourly.
  if (!interval) {
    if (auto m = p.hourly.search(folded)) {
      take(*m);
      when = every_minutes(60);
    }
  }

  // Days.
  std::vector<std::string> days;
  // Weekdays win over weekends, and weekends win over named days. Several named days can all be
  // taken: "every monday and thursday" yields both codes, in the order the day patterns are
  // stored.
  if (auto m = p.weekday.search(folded)) {
    take(*m);
    days = {"mon", "tue", "wed", "thu", "fri"};
  } else if (auto w = p.weekend.search(folded)) {
    take(*w);
    days = {"sat", "sun"};
  } else {
    for (const auto& [code, words] : p.days) {
      for (const re::Pattern& word : words) {
        if (auto d = word.search(folded)) {
          take(*d);
          days.push_back(code);
          break;
        }
      }
    }
  }

  // A daily phrase, then a stated time (an hour past 23 or minutes past 59 state no time).
  std::optional<std::string> phrase;
  // Group 1 is the whole daily phrase, for example "every evening", which decides the default hour
  // below.
  if (auto m = p.daily.search(folded)) phrase = take(*m).group(1);
  std::optional<int64_t> hour;
  std::optional<int64_t> minute;
  if (auto m = p.time.search(folded)) {
    // Whichever of the time pattern's three forms matched supplies the hour group.
    const int h_group = m->matched(1) ? 1 : m->matched(4) ? 4 : 6;
    std::optional<int64_t> h = number_of(m->group(h_group));
    // When no minutes are written, as in "at 7pm", the minute is 0.
    std::optional<int64_t> mi = m->matched(2) ? number_of(m->group(2)) : m->matched(5) ? number_of(m->group(5))
                                                                                         : std::optional<int64_t>(0);
    const std::string mark = m->matched(3) ? m->group(3) : m->group(7);
    // Converts 12-hour times: "7pm" becomes 19, "12am" becomes 0, "12pm" stays 12. A time with no
    // am/pm mark, such as "19:30", is kept as written.
    if (h && mark == "pm" && *h < 12) *h += 12;
    if (h && mark == "am" && *h == 12) *h = 0;
    // An out-of-range time such as "25:00" is not taken, so its words stay in the task.
    if (h && mi && *h >= 0 && *h <= 23 && *mi >= 0 && *mi <= 59) {
      take(*m);
      hour = h;
      minute = mi;
    }
  }
  // A daily phrase with no stated time picks its hour from the phrase: evening gives 18:00, night
  // gives 21:00, and anything else ("daily", "every morning") gives 09:00.
  if (!hour && phrase) {
    if (phrase->find("evening") != std::string::npos || phrase->find("aksam") != std::string::npos) {
      hour = 18;
    } else if (phrase->find("night") != std::string::npos || phrase->find("gece") != std::string::npos) {
      hour = 21;
    } else {
      hour = 9;
    }
    minute = 0;
  }
  const auto tomorrow = p.tomorrow.search(folded);

  // An interval or hourly match already set `when`, so in that case any days and clock time only
  // have their words removed from the task. "Tomorrow" counts only when it comes with a time.
  if (when.is_null() && (phrase || !days.empty() || (tomorrow && hour))) {
    // "Tomorrow" with a time and no days or daily phrase gives a one-off run at the same moment a
    // day later, moved to that hour and minute. Asked at 15:20, "tomorrow at 9am" becomes 09:00
    // the next day. In any other case "tomorrow" is not taken and stays in the task.
    if (tomorrow && !phrase && days.empty()) {
      take(*tomorrow);
      py::DateTime at = now.plus_seconds(86400.0);
      at.hour = static_cast<int>(*hour);
      at.minute = static_cast<int>(minute.value_or(0));
      at.second = 0;
      at.microsecond = 0;
      when = {{"kind", "once"}, {"at", at.isoformat("minutes")}};
    } else {
      // A daily phrase without named days runs on every day of DAYS. Named days without a time run
      // at 09:00, so "every monday water plants" gives 09:00 on mon.
      if (days.empty()) days.assign(std::begin(DAYS), std::end(DAYS));
      when = {{"kind", "daily"},
              {"time", two_digits(hour.value_or(9)) + ":" + two_digits(minute.value_or(0))},
              {"days", day_codes(days)}};
    }
  }
  if (when.is_null()) return std::nullopt;

  std::string task = task_of(text, spans);
  // A task of five code points or fewer makes the whole sentence count as having no timetable.
  if (py::len(task) <= 5) return std::nullopt;
  // Upper-cases the first character only; the rest of the task keeps its case as typed.
  task = py::upper(py::slice(task, 0, 1)) + py::slice(task, 1);
  return std::make_pair(std::move(when), std::move(task));
}

std::optional<std::pair<Json, std::string>> parse_when(const sdk::ModuleContext& ctx, std::string_view text) {
  return parse_when(text, local_now(ctx));
}

// More than 600 characters or at least four line breaks marks the text as a long brief, and
// proposal then offers no card for it.
bool is_long_brief(std::string_view text) { return py::len(text) > 600 || py::count(text, "\n") >= 4; }

// Telegram counts as ready only when both the token and the chat are non-empty.
bool _tg_ready(const sdk::ModuleContext& ctx) {
  const auto [token, chat] = notify_channels::telegram_creds(ctx);
  return !token.empty() && !chat.empty();
}

// A JSON copy of kind_rows, built once: each row's words, name and module.
const Json& _KINDS() {
  static const Json rows = [] {
    Json out = Json::array();
    for (const auto& row : kind_rows()) {
      Json words = Json::array();
      for (const char* w : row.words) words.push_back(w);
      out.push_back({{"words", words}, {"name", row.name}, {"module", row.module}});
    }
    return out;
  }();
  return rows;
}

// A JSON copy of the watch rows, built once, with the regexes kept as source text and a null
// trigger where a row has none.
const Json& _WATCH_INTENTS() {
  static const Json rows = [] {
    Json out = Json::array();
    for (const Intent& i : intents()) {
      out.push_back({{"kind", i.kind},
                     {"subject", i.subject},
                     {"trigger", i.trigger ? Json(*i.trigger) : Json(nullptr)},
                     {"name", i.name},
                     {"when", i.when}});
    }
    return out;
  }();
  return rows;
}

Json watch_proposal(const sdk::ModuleContext& ctx, std::string_view text) {
  const std::string folded = _fold(text);
  // A sentence without an ask word ("tell", "notify", "haber ver" and so on) gets no watcher card
  // at all.
  if (!patterns().ask.search_bytes(folded)) return nullptr;
  const auto& rows = intents();
  const auto& compiled = compiled_intents();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!compiled[i].subject.search_bytes(folded)) continue;
    if (compiled[i].trigger && !compiled[i].trigger->search_bytes(folded)) continue;
    const Intent& row = rows[i];
    Json when = row.when;
    // Only the brief row takes the sentence's own timetable when one parses; every other row keeps
    // its fixed default schedule.
    if (std::string_view(row.kind) == "brief") {
      if (auto found = parse_when(ctx, text)) when = found->first;
    }
    std::string when_text = describe(when);
    // For every row except the brief, each "Every" in describe's text becomes "Checks every".
    if (std::string_view(row.kind) != "brief") when_text = py::replace(when_text, "Every", "Checks every");
    Json card = Json::object();
    card["name"] = row.name;
    // The watcher keeps the whole typed sentence as its task, stripped but not cut down the way
    // parse_when cuts it, and has no module.
    card["task"] = py::strip(text);
    card["module"] = nullptr;
    card["watch"] = {{"kind", row.kind}};
    card["when"] = std::move(when);
    card["when_text"] = std::move(when_text);
    card["scheduler_on"] = running();
    card["telegram"] = _tg_ready(ctx);
    return card;
  }
  return nullptr;
}

// The checks run in this order: a long brief gets nothing, a watcher card wins next, and otherwise
// a schedule card is built from parse_when, with its name and module chosen from the task by
// _kind.
Json proposal(const sdk::ModuleContext& ctx, std::string_view text) {
  if (is_long_brief(text)) return nullptr;
  if (Json card = watch_proposal(ctx, text); !card.is_null()) return card;
  auto found = parse_when(ctx, text);
  if (!found) return nullptr;
  auto [name, module] = _kind(found->second);
  Json card = Json::object();
  card["name"] = std::move(name);
  card["task"] = found->second;
  card["module"] = std::move(module);
  card["when"] = found->first;
  card["when_text"] = describe(found->first);
  card["scheduler_on"] = running();
  card["telegram"] = _tg_ready(ctx);
  return card;
}

}  // namespace core::assistant::timed_agents
