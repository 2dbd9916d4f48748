/*
 * Fixed tables built once as function-local statics: the starting templates offered to the user,
 * the words for each day, the exported names, and the one shared run state. Watcher templates
 * carry a watch kind and agent templates a module, each with a schedule and a task text in which
 * <...> marks what the user fills in. The day words feed the day patterns that the sentence reader
 * compiles.
 */
#include "core/assistant/timed_agents/timed_agents.h"

namespace core::assistant::timed_agents {

namespace {

// Schedule builders. A daily schedule made without days lists no days.
Json every(int minutes) { return {{"kind", "every"}, {"minutes", minutes}}; }
Json daily(const char* time) { return {{"kind", "daily"}, {"time", time}}; }
Json daily(const char* time, Json days) { return {{"kind", "daily"}, {"time", time}, {"days", std::move(days)}}; }

// A watcher names its job by {"watch": {"kind": ...}}, while an agent names a module; both carry
// id, name, when and task.
Json watcher(const char* id, const char* name, const char* kind, Json when, const char* task) {
  return {{"id", id}, {"name", name}, {"watch", {{"kind", kind}}}, {"when", std::move(when)}, {"task", task}};
}
Json agent(const char* id, const char* name, const char* module, Json when, const char* task) {
  return {{"id", id}, {"name", name}, {"module", module}, {"when", std::move(when)}, {"task", task}};
}

}  // namespace

// The email, forms, site, spend, brief, keys and news watchers use the same names and default
// schedules as the matching watch rows of the sentence reader. The calls, cleanup and library
// watchers have no such row.
const Json& TEMPLATES() {
  static const Json rows = Json::array({
      watcher("email_watch", "Email watch", "email", every(5),
              "Tell me when an email arrives from <who or what kind>, for example an invoice, a customer complaint or "
              "a reply from <a company>."),
      watcher("form_entries", "New bookings and messages", "forms", every(5),
              "Tell me when someone books a table, sends a message or signs up on my sites."),
      watcher("site_health", "Site health", "site", every(15),
              "Tell me if <your site addresses> go down, get slow, show an error or their SSL certificate is about to "
              "run out."),
      watcher("spend_watch", "Spending watch", "spend", every(60),
              "Tell me when Qov's agents pass 80% of $100 this month, when Vercel nears its project limit, or when "
              "ElevenLabs is almost used up."),
      watcher("morning_brief", "Morning brief", "brief", daily("08:00"),
              "Every morning, one message: what came in overnight, what broke, and what was spent."),
      watcher("keys_watch", "Keys and logins", "keys", daily("07:30"),
              "Every day, test my API keys and logins. Tell me when one stops working or runs out within 14 days, and "
              "when a key shows up written in an app's code."),
      watcher("tech_news", "Tech news", "news", daily("07:00"),
              "Every morning, refresh the News page (Hacker News, GitHub Trending, Product Hunt, Lobsters). Tell me "
              "about anything that mentions <the words you care about, e.g. swiftui, vercel, steam>."),
      watcher("phone_outreach", "Sales agents: call back", "calls", every(10),
              "Every 10 minutes, call back the people who asked for a call on my sites (only inside calling hours), "
              "and tell me how each finished call went."),
      watcher("cleanup", "Clean up old records", "cleanup", daily("04:00"),
              "Every night, remove the detail of runs older than 180 days and call transcripts older than a year. My "
              "projects are never removed."),
      watcher("library_update", "Discover: new examples", "library", daily("06:00", {"mon"}),
              "Every Monday, get the new examples Qov published for Discover (free; the same for every user)."),
      agent("app_reviews", "App Store reviews", "store", daily("10:00"),
            "Read the newest App Store reviews and ratings of my apps. Sum up what people like and what they complain "
            "about, quote the most useful reviews, and suggest the three fixes that would help most."),
      agent("analytics_week", "Weekly numbers", "analytics", daily("09:00", {"mon"}),
            "Sum up last week's numbers for my apps and sites: users, sessions, sign-ups, sales. Say what changed "
            "against the week before and the most likely reason, in plain words."),
      agent("research", "Competitor watch", "code", daily("08:00", {"mon", "thu"}),
            "Look up what the competitors of <your product> shipped, changed or announced since the last check. List "
            "what matters and suggest three improvements for my product."),
      agent("social", "Social posts", "growth", daily("08:30", {"mon", "tue", "wed", "thu", "fri"}),
            "Write today's social media posts for <your brand> in its own voice, one for each channel it uses. Save "
            "them as drafts for me to review. Do not publish anything."),
  });
  return rows;
}

// Three words for each day code: the English singular, the English plural and the Turkish name,
// written without diacritics.
const Json& _DAY_WORDS() {
  static const Json words = {{"mon", {"monday", "mondays", "pazartesi"}},  {"tue", {"tuesday", "tuesdays", "sali"}},
                             {"wed", {"wednesday", "wednesdays", "carsamba"}}, {"thu", {"thursday", "thursdays", "persembe"}},
                             {"fri", {"friday", "fridays", "cuma"}},       {"sat", {"saturday", "saturdays", "cumartesi"}},
                             {"sun", {"sunday", "sundays", "pazar"}}};
  return words;
}

// The twelve names listed as exported.
const Json& __all__() {
  static const Json names = {"create", "update", "delete", "list_schedules", "fire", "overview",
                             "send_message", "set_on", "running", "next_run", "describe", "start_if_enabled"};
  return names;
}

// The single RunState of the process, created on the first call and returned by reference to every
// caller.
RunState& run_state() {
  static RunState state;
  return state;
}

}  // namespace core::assistant::timed_agents
