// The sales agent record: the stored list, the facts an agent may repeat, its disclosure sentence and call prompt.
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The claims an agent must not repeat. The percentage branch is possessive and starts only where a run of digits
// starts, so a long run of digits without a "%" is scanned once; it finds the same lines as the plain form.
const std::string kUnsafeLine =
    "(?<!\\d)\\d++\\s*+(?:to|-|\u2013)?\\s*+\\d*+\\s*+%|\\bpercent\\b|typically see|more "
    "(?:inquiries|customers|leads|patients|bookings|sales)|only take on|a handful of|limited spots|guarantee";

// Compiled once, on the first call, and matched without regard to case, so "Percent" and
// "GUARANTEE" are caught too; e.g. "Clients typically see 30-40% more leads" matches on several of
// its branches.
const py::re::Pattern& unsafe() {
  static const py::re::Pattern p = py::re::compile(kUnsafeLine, py::re::IGNORECASE);
  return p;
}

// Splits after a '.', '!' or '?' followed by whitespace, or at any newline; the lookbehind keeps
// the punctuation on the piece before. E.g. "Open daily. We guarantee it!\nCall" gives "Open
// daily.", "We guarantee it!" and "Call".
const py::re::Pattern& pieces() {
  static const py::re::Pattern p = py::re::compile("(?<=[.!?])\\s+|\\n");
  return p;
}

// Uses search, not a full match, so one unsafe phrase anywhere in the piece drops the whole piece.
bool is_unsafe(const std::string& piece) {
  try {
    return unsafe().search(piece).has_value();
  } catch (const py::RuntimeError&) {
    return true;  // a line the matcher gives up on is not repeated
  }
}

// Fixed wording for the known step ids in build_prompt; any other id is shown with its underscores
// turned into spaces.
const Json& step_words() {
  static const Json t = {{"send_info", "we email them more information"},
                         {"send_proposal", "we email them a short proposal"},
                         {"callback", "a callback at a time they choose"},
                         {"demo", "a short demo at a time they choose"},
                         {"no_action", "they are not interested"}};
  return t;
}

// The member `key` of the agent record. It raises an argument error when `a` is not a dict and a
// KeyError naming the key when the member is absent. The returned reference points into `a`.
const Json& required(const Json& a, const char* key) {
  if (!a.is_object()) sdk::raise_argument_type("a", "dict", a);
  auto it = a.find(key);
  if (it == a.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

}  // namespace

// The member names of an agent record, in this order, built once on first use.
const std::vector<std::string>& AGENT_FIELDS() {
  static const std::vector<std::string> f = {
      "name",    "persona",      "company", "product", "facts",    "prices",   "goal",        "next_steps",
      "human",   "callback",     "address", "subject", "voice_id", "language", "opening_line", "questions",
      "project", "about",        "audience", "pitch",  "never",    "faq",      "website",     "callback_by",
      "email_from", "reply_to", "signature", "site",   "number"};
  return f;
}

// The same pattern text that unsafe() compiles.
const std::string& UNSAFE_LINE() { return kUnsafeLine; }

Json agents(const sdk::ModuleContext& ctx) { return internal::read_kind(ctx, "agents.json", true); }

// Linear scan that returns the first record whose id equals `aid`, so a later duplicate id is
// never returned. A record with a non-string id is skipped, but every record checked before the
// match must be a dict with an "id", or `required` throws. No match gives JSON null.
Json get_agent(const sdk::ModuleContext& ctx, const std::string& aid) {
  for (const Json& a : agents(ctx)) {
    const Json& id = required(a, "id");
    if (id.is_string() && id.get<std::string>() == aid) return a;
  }
  return nullptr;
}

// Splits the text into sentence and line pieces, drops blank pieces and pieces matching the unsafe
// pattern, joins the rest with newlines, then keeps the first 2500 positions. E.g. "We open at 9.
// Clients typically see 40% more leads." gives "We open at 9.".
std::string _clean_facts(const Json& text) {
  if (!text.is_string()) sdk::raise_argument_type("text", "str", text);
  std::string out;
  bool first = true;
  for (const std::string& piece : pieces().split(text.get<std::string>())) {
    if (py::strip(piece).empty() || is_unsafe(piece)) continue;
    // The newline goes only between kept pieces, so the result has no leading or trailing newline,
    // even when the first pieces were dropped.
    if (!first) out += '\n';
    out += piece;
    first = false;
  }
  // The cut comes after joining, so the last kept piece can end mid-sentence.
  return py::slice(out, 0, 2500);
}

std::string disclosure(const Json& a) {
  return "Hi, this is " + py::str(required(a, "persona")) + " with " +
         py::str(required(a, "company")) + ". I'm an AI assistant, and this call is recorded.";
}

std::string _recipe(const std::string& name) { return core::recipes::get(name); }

std::string _render(const std::string& name, const Json& values) { return core::recipes::render(name, values); }

// Gathers every value the sales_call_prompt recipe fills. An outbound call (`inbound` false) gets
// first words that carry the disclosure; an inbound call gets no first words and the inbound
// context recipe as its lead.
std::string build_prompt(const Json& a, bool inbound) {
  const std::string first_words = inbound ? std::string() : _render("sales_first_words", {{"disclosure", disclosure(a)}});
  // or_default also takes the fallback when the stored value is falsy, so "" or an empty list
  // behaves like an absent member.
  const Json human = internal::or_default(a, "human", "someone from our team");
  const Json steps = internal::or_default(a, "next_steps", Json::array({"send_info", "callback", "no_action"}));
  if (!steps.is_array()) throw py::TypeError("next_steps must be a list of step ids");
  std::string step_list;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].is_string()) throw py::TypeError("next_steps must be a list of step ids");
    const std::string id = steps[i].get<std::string>();
    auto known = step_words().find(id);
    const std::string words = known != step_words().end() ? known->get<std::string>() : py::replace(id, "_", " ");
    if (i > 0) step_list += ", ";
    // Labels run a, b, c and wrap after z (i % 26), so a 27th step is labelled (a) again. E.g.
    // ["send_info", "call_me"] gives "(a) we email them more information, (b) call me".
    step_list += "(" + std::string(1, static_cast<char>('a' + i % 26)) + ") " + words;
  }
  // An outbound prompt keeps the literal "{{call_context}}", the same name as the call_context
  // variable that call_vars sets for each call.
  const std::string lead = inbound ? _recipe("sales_inbound_context") : "{{call_context}}";
  const std::string callback_rule =
      std::string("- If they want a call back: agree on a day and time (their time) and repeat it once. ") +
      (a.value("callback_by", Json(nullptr)) == Json("person") ? py::str(human) + " will call them then."
                                                                : "You, the AI assistant, will call them back then.");
  std::string extra;
  // Each section is added only when its text is non-empty after stripping, always in this order.
  // text_member throws a TypeError when the member is not text.
  for (const auto& [key, title] : {std::pair{"about", "About us"},
                                   std::pair{"audience", "Who you are calling"},
                                   std::pair{"pitch", "How to talk about it"},
                                   std::pair{"faq", "Questions people ask (answer only with these words)"}}) {
    const std::string body = py::strip(internal::text_member(a, key));
    if (!body.empty()) extra += std::string("\n# ") + title + "\n" + body + "\n";
  }
  const std::string never_text = py::strip(internal::text_member(a, "never"));
  const std::string never = never_text.empty() ? "" : "\n- NEVER say or suggest any of these: " + never_text;
  const Json prices_value = a.value("prices", Json(nullptr));
  // Any truthy prices value is written into the rules as py::str renders it. Otherwise the agent
  // is told to quote no prices.
  const std::string prices =
      sdk::py_truth(prices_value)
          ? "\n- Prices: only these, never a discount on the call (say the offer can be tailored):\n" +
                py::str(prices_value)
          : "\n- Do not quote prices. Say the details will come in the email.";
  const std::string call_rules = py::rstrip(_render(
      "sales_call_rules", {{"human", py::str(human)},
                           {"prices", prices},
                           {"never", never},
                           {"callback_rule", callback_rule},
                           {"company", py::str(required(a, "company"))},
                           {"callback", py::str(internal::or_default(a, "callback", "the number that called you"))}}));
  // Only the code "en" becomes "American English" below; any other language value is passed as
  // written.
  const std::string language = py::str(internal::or_default(a, "language", "en"));
  return _render("sales_call_prompt",
                 {{"persona", py::str(required(a, "persona"))},
                  {"company", py::str(required(a, "company"))},
                  {"product", internal::text_member(a, "product")},
                  {"extra", extra},
                  {"first", first_words},
                  {"lead", lead},
                  {"goal", py::str(internal::or_default(
                               a, "goal", "Find out whether they are interested, and agree on ONE clear next step"))},
                  {"step_list", step_list},
                  {"language", language == "en" ? "American English" : language},
                  {"rules", call_rules}});
}

namespace internal {

// Gives the stored value only when it is present and truthy, otherwise the fallback.
Json or_default(const Json& record, const char* key, const Json& fallback) {
  auto it = record.find(key);
  return it != record.end() && sdk::py_truth(*it) ? *it : fallback;
}

// Absent or null gives "", and any non-text value gives a TypeError naming the member. Text is
// returned unstripped.
std::string text_member(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  if (!it->is_string()) throw py::TypeError(std::string("the agent's ") + key + " is not a text");
  return it->get<std::string>();
}

}  // namespace internal

}  // namespace core::assistant::phone_outreach
