// The website card: the guess of the site's kind, look and colours, the database, payments and publishing groups.
#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/build_cards/internal.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::assistant::build_cards {

using detail::any_in;
using detail::get;
using detail::Words;
using qov::Json;

namespace {

// first_row tries these rows in order and the first match wins. Words are matched as substrings of
// the folded prompt, so a trailing blank as in "sea " requires a word end there and keeps "search"
// from matching.
const std::vector<std::pair<Words, std::string_view>> kPaletteWords = {
    {{"autumn", "fall ", "sunset", "desert", "fire", "lava", "volcano", "sonbahar", "gun batimi", "col", "ates"},
     "sunset"},
    {{"forest", "jungle", "garden", "plant", "leaf", "nature", "orman", "bahce", "bitki", "doga"}, "forest"},
    {{"ocean", "sea ", "water", "beach", "ice", "snow", "sky", "deniz", "su ", "plaj", "buz", "kar", "gokyuzu"},
     "ocean"},
    {{"coffee", "bakery", "bread", "chocolate", "kahve", "firin", "ekmek", "cikolata"}, "espresso"},
    {{"halloween", "spooky", "haunted", "pumpkin", "witch", "ghost", "cadi", "balkabagi", "hayalet", "korku"}, "night"},
    {{"night", "space", "neon", "noir", "gece", "uzay"}, "mono"},
};

// The palette of a row is used only when no word of kPaletteWords matched.
struct GuessRow {
  Words words;
  const char* type;
  const char* look;
  const char* palette;
};
// The first matching row decides. For " a coffee shop site by the sea ", the palette search finds
// "sea " (ocean) before "coffee" (espresso), and the type row gives restaurant and warm, so the
// guess is restaurant, warm, ocean.
const std::vector<GuessRow> kGuess = {
    {{"cafe", "kahve", "coffee", "restoran", "restaurant", "menu", "bakery", "firin", "pastane", "ramen", "sushi",
      "pizza", "bistro", "noodle", "taco", "brunch"},
     "restaurant", "warm", "espresso"},
    {{"portfolio", "portfolyo", "photographer", "fotograf", "designer", "tasarimci", "artist"}, "portfolio",
     "editorial", "mono"},
    {{"saas", "startup", "product", "urun", "platform", "pricing", "fiyat"}, "saas", "bold", "ocean"},
    {{"blog", "magazine", "dergi", "yazi"}, "blog", "editorial", "mono"},
    {{"lawyer", "avukat", "dentist", "dis", "clinic", "klinik", "agency", "ajans", "studio", "studyo"}, "business",
     "minimal", "forest"},
    {{"hotel", "otel", "spa", "jewel", "mucevher", "luxury", "luks"}, "business", "dark", "sunset"},
};

// Stems such as "reserv" cover every form that starts with them.
const Words kDataWords = {"reserv", "booking", "book a", "appointment", "order",  "sign up", "signup",
                          "newsletter", "waitlist", "rezervasyon", "randevu", "siparis", "kayit", "abone",
                          "form", "contact", "iletisim", "rsvp", "review"};
const Words kPayWords = {"shop",   "store",   "sell",     "buy",      "checkout",     "pay",       "price",  "pricing",
                         "subscri", "membership", "order online", "pre-order", "preorder", "deposit", "ticket",
                         "donat",  "magaza",  "satis",    "satin",    "odeme",        "uyelik",    "bagis",  "bilet",
                         "on siparis"};

// Added to an option's why when its service reports ready.
const char* kConnected = " \u00b7 connected";
// Added when infra_support does not rate the service "proven".
const char* kBeta = " \u00b7 beta: not yet run end to end on a real account";

const py::re::Pattern& callback_re() {
  // Runs on the raw prompt, ignoring case, with whole words only. The \w* tails catch Turkish
  // suffixes after "ara".
  static const py::re::Pattern p = py::re::compile(
      "\\b(call (?:me|them|you|us)?\\s*back|callback|call me|request a call|beni ara\\w*|geri ara\\w*)\\b",
      py::re::IGNORECASE);
  return p;
}

std::string level(const std::string& name) {
  // Anything that is not a string becomes "", which never equals "proven", so the option is
  // treated as beta.
  const Json l = detail::call_other("core.assistant.infra_support", "level", Json::array({name}));
  return l.is_string() ? l.get<std::string>() : std::string();
}

// A status given as a record, or the empty record for None or {}.
const Json& record_or_empty(const Json& v) {
  // Static so the returned reference stays valid after the call.
  static const Json empty = Json::object();
  return sdk::py_truth(v) ? v : empty;
}

Json missing_of(const Json& status) {
  const Json& m = get(status, "missing");
  // A missing or falsy list becomes an empty array.
  return sdk::py_truth(m) ? m : Json::array();
}

}  // namespace

std::array<std::string, 3> _guess(std::string_view prompt) {
  const std::string t = _fold(prompt);
  std::string palette = detail::first_row(t, kPaletteWords, "");
  // A palette name that the PALETTES table does not hold is dropped, so the row's own palette is
  // used instead.
  if (!palette.empty() && !table("PALETTES").contains(palette)) palette.clear();
  for (const auto& row : kGuess) {
    if (any_in(t, row.words)) return {row.type, row.look, palette.empty() ? row.palette : palette};
  }
  // When no row matches, the guess is landing, minimal, plus the palette word if there was one,
  // else ocean.
  return {"landing", "minimal", palette.empty() ? "ocean" : palette};
}

bool _wants_callback(const std::string& prompt) {
  // Any truthy answer from phone_outreach counts. Otherwise only the pattern decides.
  const Json asks = detail::call_other("core.assistant.phone_outreach", "asks_for_sales_agent", Json::array({prompt}));
  if (sdk::py_truth(asks)) return true;
  return callback_re().search(prompt).has_value();
}

// Either a data word in the folded prompt or a default section of contact or newsletter is enough.
bool _wants_data(const std::string& prompt, const std::vector<std::string>& sections) {
  if (any_in(_fold(prompt), kDataWords)) return true;
  for (const auto& s : sections) {
    if (s == "contact" || s == "newsletter") return true;
  }
  return false;
}

bool _wants_pay(const std::string& prompt) { return any_in(_fold(prompt), kPayWords); }

Json _data_group(const std::string& prompt, const std::string& typ, const Json& supa_in, const Json& others_in) {
  detail::require_record(supa_in, "supa");
  detail::require_record(others_in, "others");
  // A missing or empty Supabase status becomes a record that is not ready and has no owner, which
  // also hides the "qov" option.
  const Json supa = sdk::py_truth(supa_in) ? supa_in
                                           : Json{{"ready", false}, {"missing", Json::array()}, {"owner", false}};
  const Json& others = record_or_empty(others_in);
  const Json& defaults = table("DEFAULT_SECTIONS");
  // Raised with the key in quotes, the way Python words a KeyError.
  if (!defaults.contains(typ)) throw py::KeyError("'" + typ + "'");
  const bool wants = _wants_data(prompt, defaults.at(typ).get<std::vector<std::string>>());

  // Gets "own" when Supabase is ready. Otherwise it takes the first of pocketbase and firebase
  // that is both ready and rated "proven". A ready backend still in beta is never picked.
  std::string ready;
  if (sdk::py_truth(get(supa, "ready"))) {
    ready = "own";
  } else {
    for (const char* b : {"pocketbase", "firebase"}) {
      if (sdk::py_truth(get(record_or_empty(get(others, b)), "ready")) && level(b) == "proven") {
        ready = b;
        break;
      }
    }
  }
  // For example, if Supabase is not ready, PocketBase is ready but not proven, and Firebase is
  // ready and proven, then a prompt that wants data preselects firebase. Without data words or a
  // ready backend, "none" is preselected.
  const std::string pick = wants && !ready.empty() ? ready : "none";

  Json options = Json::array();
  for (const auto& [id, row] : table("WEB_DATA").items()) {
    // The "qov" option is shown only to the owner.
    if (id == "qov" && !sdk::py_truth(get(supa, "owner"))) continue;
    const std::string why = row.at("why").get<std::string>();
    Json o = _opt(id, row.at("label").get<std::string>(), why, row.at("badge").get<std::string>(), id == pick);
    Json status;
    if (id == "own") {
      status = supa;
    } else if (id == "pocketbase" || id == "firebase") {
      status = record_or_empty(get(others, id));
    } else {
      options.push_back(std::move(o));
      continue;
    }
    if (sdk::py_truth(get(status, "ready"))) {
      o["why"] = why + kConnected;
    } else {
      o["badge"] = "needs";
      o["needs"] = missing_of(status);
    }
    // "own" stands for Supabase, so its level is looked up under that name. The beta note comes
    // after the connected note.
    if (level(id == "own" ? "supabase" : id) != "proven") {
      o["readiness"] = "beta";
      o["why"] = o["why"].get<std::string>() + kBeta;
    }
    options.push_back(std::move(o));
  }
  // The hint depends only on whether some backend is ready, not on what was preselected.
  const char* hint =
      ready.empty()
          ? "With no database, forms open the visitor's email app. Connect your own database (Supabase, PocketBase "
            "or Firebase) to save them. Qov never keeps your visitors' data in its own database."
          : "Contact forms, sign-ups and bookings land in real tables in your own project; the site gets only an "
            "insert key.";
  return detail::group("data", "Database", "single", options, hint);
}

Json _pay_group(const std::string& prompt, const Json& pay_in) {
  detail::require_record(pay_in, "pay");
  const Json& pay = record_or_empty(pay_in);
  std::string pick = "none";
  // A provider is preselected only when the prompt has a pay word. Stripe is tried before
  // lemonsqueezy, and the first one connected wins.
  if (_wants_pay(prompt)) {
    for (const char* p : {"stripe", "lemonsqueezy"}) {
      if (sdk::py_truth(get(record_or_empty(get(pay, p)), "connected"))) {
        pick = p;
        break;
      }
    }
  }
  Json options = Json::array();
  for (const auto& [id, row] : table("WEB_PAY").items()) {
    const std::string why = row.at("why").get<std::string>();
    Json o = _opt(id, row.at("label").get<std::string>(), why, row.at("badge").get<std::string>(), id == pick);
    const Json& status = get(pay, id);
    // A missing or empty status leaves the option as the table gives it. The mode shows as "test"
    // when absent.
    if (sdk::py_truth(status)) {
      if (sdk::py_truth(get(status, "connected"))) {
        const Json& mode = get(status, "mode");
        o["why"] = why + " \u00b7 connected (" + (sdk::py_truth(mode) ? py::str(mode) : "test") + ")";
      } else {
        o["badge"] = "needs";
        o["needs"] = missing_of(status);
      }
    }
    options.push_back(std::move(o));
  }
  return detail::group("payments", "Payments", "single", options,
                "The site links to a checkout in your own account; no key ever goes into the page.");
}

Json _deploy_group(const Json& deploy_in) {
  detail::require_record(deploy_in, "deploy");
  const Json& deploy = record_or_empty(deploy_in);
  // TARGETS must be a mapping. Each entry is a list or an object of exactly four values, taken in
  // iteration order. Only the first two, label and why, are used.
  const Json targets = detail::call_other("core.assistant.deploy_targets", "TARGETS");
  if (!targets.is_object()) throw py::TypeError("TARGETS is not a mapping");
  Json options = Json::array();
  std::string first_ready;
  for (const auto& [id, rec] : targets.items()) {
    std::vector<Json> fields;
    if (rec.is_array()) {
      fields.assign(rec.begin(), rec.end());
    } else if (rec.is_object()) {
      for (const auto& [k, v] : rec.items()) fields.push_back(v);
    }
    if (fields.size() != 4) throw py::ValueError("the place " + id + " should have four fields");
    const std::string label = py::str(fields[0]);
    const std::string why = py::str(fields[1]);
    Json status;
    auto it = deploy.find(id);
    if (it != deploy.end()) {
      if (!it->is_object()) throw py::TypeError("the status of " + id + " is not a record");
      status = *it;
    } else {
      // For a target without a status, only "none" counts as ready. It gets the full badge and is
      // the option preselected in every case.
      status = Json{{"ready", id == "none"}, {"missing", Json::array()}};
    }
    const bool ready = sdk::py_truth(get(status, "ready"));
    Json o = _opt(id, label, why, ready ? std::string(FULL) : "needs", id == "none");
    if (ready && id != "none") o["why"] = why + kConnected;
    const Json& missing = get(status, "missing");
    if (sdk::py_truth(missing)) o["needs"] = missing;
    // Only an explicit false triggers this, and it replaces the why, connected note included.
    if (get(status, "tool") == false) o["why"] = why + " \u00b7 Qov needs to install its helper first";
    if (id != "none" && level(id) != "proven") {
      o["readiness"] = "beta";
      o["why"] = o["why"].get<std::string>() + kBeta;
    }
    // Only a target that the deploy record names and marks ready can be named in the hint. The
    // default readiness of "none" never counts.
    if (id != "none" && it != deploy.end() && ready && first_ready.empty()) first_ready = label;
    options.push_back(std::move(o));
  }
  const std::string hint = first_ready.empty()
                               ? "Qov shows it on this computer. To put it online later, pick a place and sign in to "
                                 "it once."
                               : "Qov shows it on this computer first. Putting it on " + first_ready +
                                     " is a separate step you approve after the build.";
  return detail::group("deploy", "Put it online", "single", options, hint);
}

Json web_groups(const std::string& prompt, const Json& deploy) {
  // The guessed type drives three things: the type preselection, the default sections and the data
  // group.
  const auto [typ, look, palette] = _guess(prompt);
  // Makes a selector that is true for a single id.
  auto eq = [](const std::string& want) { return [want](const std::string& id) { return id == want; }; };
  Json groups = Json::array();
  groups.push_back(detail::group("type", "What kind of site", "single",
                          detail::options_of(table("WEB_TYPES"), eq(typ), true, false)));
  // "static" is always preselected, and each option gets the detail text of its table row.
  Json stacks = detail::options_of(table("WEB_STACKS"), eq("static"), true, true);
  for (auto& o : stacks) o["detail"] = table("WEB_STACKS").at(o["id"].get<std::string>()).at("detail");
  groups.push_back(detail::group("stack", "How Qov makes it", "single", std::move(stacks),
                          "Simple and fast suits a first site: it is ready today and can go online anywhere."));
  groups.push_back(detail::group("look", "Look", "single", detail::options_of(table("WEB_LOOKS"), eq(look), true, false)));
  groups.push_back(detail::group("palette", "Colours", "single", detail::palette_options(palette)));
  const Json& defaults = table("DEFAULT_SECTIONS").at(typ);
  // Worked out at most once, and only when the callme row is reached, since _wants_callback calls
  // into another module.
  std::optional<bool> callback;
  Json sections = detail::options_of(
      table("WEB_SECTIONS"),
      [&](const std::string& id) {
        if (std::find(defaults.begin(), defaults.end(), Json(id)) != defaults.end()) return true;
        if (id != "callme") return false;
        if (!callback) callback = _wants_callback(prompt);
        return *callback;
      },
      false, false);
  groups.push_back(detail::group("sections", "Sections", "multi", std::move(sections)));
  groups.push_back(detail::group("images", "Pictures", "single", _image_options()));
  // The deploy record also carries the supabase, backends and payments records. The whole record
  // then goes to _deploy_group, which looks up each target id in it.
  groups.push_back(_data_group(prompt, typ, get(deploy, "supabase"), get(deploy, "backends")));
  groups.push_back(_pay_group(prompt, get(deploy, "payments")));
  groups.push_back(_deploy_group(deploy));
  return groups;
}

}  // namespace core::assistant::build_cards
