// The follow-up e-mail's draft: the small model writes it from the call's summary and the agent's own material; the
// draft is then cleaned of dashes and stock thanks, and of availability claims the agent's material does not carry,
// and signed.
#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace internal {

// draft and write_email both get their model text through this call. It reaches the watchers
// module's _ask_model by name, with the prompt and the token limit as two positional arguments. An
// answer that is not a string, such as null, becomes a TypeError that names its type.
std::string ask_model(const std::string& prompt, int64_t max_tokens) {
  sdk::Args args;
  args.positional = Json::array({prompt, max_tokens});
  const Json answer = sdk::import_function("core.assistant.watchers", "_ask_model")(args);
  if (!answer.is_string()) throw py::TypeError("the small model gave a " + sdk::py_type_name(answer) + ", not a text");
  return answer.get<std::string>();
}

}  // namespace internal

namespace {

// The email limit is the max_tokens given to the model. The subject limit cuts the parsed subject
// to its first 140 characters.
constexpr int64_t kEmailTokens = 600;
constexpr int64_t kSubjectChars = 140;

// The pattern is compiled once, on first use, and matches whole words regardless of case: slot,
// slots, available, availability, opening, openings, "in stock", "spot left", "spots left".
const py::re::Pattern& claim() {
  static const py::re::Pattern p =
      py::re::compile(R"(\b(slots?|availab\w*|openings?|in stock|spots? left)\b)", py::re::IGNORECASE);
  return p;
}

// The lines the agent may repeat, for the prompt: a text as it is, else nothing.
std::string agent_field(const Json& a, const char* key) { return internal::text_member(a, key); }

}  // namespace

// A sentence with no claim word is always kept. For "We have slots on Monday.", "slots" is
// lower-cased and looked up as a substring of known: it is kept when the facts say "slots" and
// dropped otherwise. Because the test is a substring test, "slot" is also backed by a known
// "slots". With an empty known, every sentence that has a claim word is dropped.
bool keep(const std::string& sentence, const std::string& known) {
  for (const py::re::Match& m : claim().finditer(sentence)) {
    if (known.find(py::lower(m.group(0))) == std::string::npos) return false;
  }
  return true;
}

Json write_email(const Json& a, const Json& row, const Json& lead) {
  if (!a.is_object()) sdk::raise_argument_type("a", "dict", a);
  if (!row.is_object()) sdk::raise_argument_type("row", "dict", row);
  if (!lead.is_null() && !lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
  const std::string human = agent_field(a, "human");
  std::string who = py::split(human, " from ", 1)[0];
  // who is the text before the first " from ", so "Jo from the clinic" gives "Jo". It is cleared
  // when human is empty or starts, in any case, with someone, a person, the team or our, so a
  // sign-off like "the team at…" yields no personal name.
  if (human.empty() || py::re::match(R"((?i)(someone|a person|the team|our)\b)", human)) who.clear();
  const std::string company = agent_field(a, "company");
  std::string sign = agent_field(a, "signature");
  // A stored signature is used as it is. Without one, the sign-off is who and company on two
  // lines, either one alone, or nothing.
  if (sign.empty()) {
    if (!who.empty()) sign = who;
    if (!company.empty()) sign += (sign.empty() ? "" : "\n") + company;
  }
  const std::string stored_summary = internal::text_member(row, "summary");
  // Text shaped like an e-mail address is replaced before the prompt. stored_summary keeps the
  // original text for the fallback body below.
  const std::string summary = py::re::sub(R"(\S+@\S+)", "their email address", stored_summary);
  const Json follow_up = internal::member(row, "follow_up", Json::object());
  // A follow_up that is not an object gives an empty step.
  const std::string step = follow_up.is_object() ? internal::text_member(follow_up, "step") : std::string();
  std::string person = lead.is_object() ? internal::text_member(lead, "name") : std::string();
  if (person.empty()) person = "the person";
  const std::string prices = agent_field(a, "prices");
  const std::string faq = agent_field(a, "faq");
  const std::string website = agent_field(a, "website");
  const std::string facts = agent_field(a, "facts");
  // Underscores in the step become spaces ("send_info" gives "send info"). An empty price, faq or
  // website field stays "" rather than getting its label.
  const std::string prompt = _render("sales_followup_email",
                                     Json{{"company", company},
                                          {"person", person},
                                          {"summary", summary},
                                          {"step", py::replace(step, "_", " ")},
                                          {"facts", facts},
                                          {"prices", prices.empty() ? "" : "Prices: " + prices},
                                          {"faq", faq.empty() ? "" : "Questions and answers: " + faq},
                                          {"website", website.empty() ? "" : "Website: " + website}});
  const std::string answer = internal::ask_model(prompt, kEmailTokens);

  std::string subject, body;
  // The answer must hold "SUBJECT:" and then "BODY:". DOTALL lets the body span lines, and the
  // lazy group stops the subject at the first "BODY:". Without both markers, the subject becomes
  // "Following up from <company>" and the body is the stored summary.
  if (auto m = py::re::search(R"(SUBJECT:\s*(.+?)\s*BODY:\s*(.+))", answer, py::re::DOTALL)) {
    subject = py::strip(m->group(1));
    body = py::strip(m->group(2));
  } else {
    subject = "Following up from " + company;
    body = stored_summary;
  }
  subject = py::slice(subject, 0, kSubjectChars);
  // Spaced em dashes are replaced first, so " — " becomes ", " and not " , ".
  body = py::replace(py::replace(body, " \u2014 ", ", "), "\u2014", ", ");
  body = py::re::sub(R"((?i)\bthank(s| you)( so much)? for (calling|reaching out to) us\b)",
                     "Thanks for talking with us", body);

  // known is lower-cased here and keep lower-cases each match, so the case of either side does not
  // matter.
  const std::string known = py::lower(facts + " " + faq + " " + prices);
  std::vector<std::string> paragraphs;
  for (const std::string& para : py::split(body, "\n\n")) {
    std::vector<std::string> kept;
    // The split happens after ".", "!" or "?" followed by white space; the lookbehind leaves the
    // punctuation on its sentence. A dropped sentence is simply left out of its paragraph.
    for (const std::string& sentence : py::re::split(R"((?<=[.!?])\s+)", para)) {
      if (keep(sentence, known)) kept.push_back(sentence);
    }
    paragraphs.push_back(py::join(" ", kept));
  }
  body = py::strip(py::replace(py::join("\n\n", paragraphs), "\n\n\n", "\n\n"));
  Json draft = Json::object();
  draft["subject"] = subject;
  // The signature follows the body after one blank line. The outer strip removes the leading break
  // when the body is empty.
  draft["body"] = py::strip(sign.empty() ? body : body + "\n\n" + sign);
  return draft;
}

}  // namespace core::assistant::phone_outreach
