// The team card's vocabulary: roles, models, the words that name them, hand-offs and the ready teams.
#include <algorithm>
#include <chrono>

#include "core/assistant/crew_plan/crew_plan.h"
#include "sdk/registry.h"

namespace core::assistant::crew_plan {

using V = std::vector<std::string>;

// Writes all seven Role fields under their own keys; an empty modules list becomes an empty array,
// so every role serializes to the same shape.
void to_json(Json& j, const Role& r) {
  j = Json{{"key", r.key},           {"label", r.label},
           {"words", r.words},       {"template_roles", r.template_roles},
           {"default_model", r.default_model}, {"label_en", r.label_en},
           {"modules", r.modules}};
}

// Each ModelRef becomes an object with exactly these four keys.
void to_json(Json& j, const ModelRef& m) {
  j = Json{{"key", m.key}, {"label", m.label}, {"provider", m.provider}, {"model", m.model}};
}

// Wall-clock seconds since the epoch, fraction kept in the double. It reads the system clock, so a
// later call can return a smaller value if the clock is set back.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Linear, exact, case-sensitive membership test. An empty set always gives false.
bool in(const std::vector<std::string>& set, const std::string& value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Built once on first call and kept for the program's life, so the pointers BY_KEY returns stay
// valid. Each entry reads: key, label, match words, template roles, default model, English label,
// modules. Words are all lowercase ASCII, and some are stems such as "orchestrat" or "yonet", so
// they only match text in that form compared as substrings. Words also overlap across roles:
// "code" sits inside the reviewer's "code review", and "product manager" contains the lead's
// "manager". The order here therefore settles ties for any reader that takes the first match.
const std::vector<Role>& ROLES() {
  static const std::vector<Role> roles = {
      {"lead", "Yönetici",
       V{"yonetici", "yonet", "lider", "lead", "manager", "koordinator", "orchestrat", "project manager", "pm"},
       V{"tech_lead", "product_manager"}, "opus", "Lead", {}},
      {"reviewer", "Denetçi",
       V{"denetci", "denetleyen", "denetle", "reviewer", "code review", "kod inceleme", "auditor", "kontrol eden",
         "supervisor"},
       V{"tech_lead"}, "fable", "Reviewer", {}},
      {"product", "Ürün sahibi", V{"product owner", "product manager", "urun sahibi", "urun yoneticisi"},
       V{"product_manager"}, "sonnet", "Product", {}},
      {"coder", "Kodlama",
       V{"kodlama", "kod yaz", "kodla", "kod", "gelistirici", "coding", "coder", "developer", "code", "programci",
         "engineer"},
       V{"developer", "ios_developer"}, "sonnet", "Code", {}},
      {"ios", "iOS geliştirici",
       V{"ios developer", "ios gelistirici", "iphone developer", "swift developer", "ios dev"}, V{"ios_developer"},
       "sonnet", "iOS", {}},
      {"android", "Android geliştirici",
       V{"android developer", "android gelistirici", "kotlin developer", "android dev"}, V{"android_developer"},
       "sonnet", "Android", {}},
      {"web", "Web geliştirici", V{"web developer", "web gelistirici", "frontend", "front end", "front-end"},
       V{"web_developer", "frontend_developer"}, "sonnet", "Web", {}},
      {"backend", "Backend geliştirici",
       V{"backend", "back end", "back-end", "server developer", "sunucu gelistirici"}, V{"backend_developer"},
       "sonnet", "Backend", V{"backend"}},
      {"visuals", "Görsel / varlık",
       V{"gorsel", "gorseller", "visual", "image", "images", "asset", "varlik", "illustrasyon", "illustration",
         "sprite", "ikon", "icon", "art"},
       V{"2d_artist", "graphic_designer"}, "gpt-image", "Pictures", {}},
      {"qa", "Test", V{"test", "qa", "tester", "kalite"}, V{"qa", "tester"}, "sonnet", "Testing", {}},
      {"devops", "DevOps", V{"devops", "dev ops", "deploy engineer", "release engineer"}, V{"devops"}, "sonnet",
       "DevOps", V{"deploy"}},
      {"research", "Araştırma",
       V{"arastirma", "research", "researcher", "rakip analizi", "pazar arastirmasi"}, V{"researcher"}, "sonnet",
       "Research", {}},
      {"design", "Tasarım", V{"tasarim", "tasarimci", "designer", "ui", "ux"}, V{"mobile_designer"}, "sonnet",
       "Design", {}},
      {"writer", "Metin", V{"metin yazar", "copywriter", "writer", "metin"}, V{"writer"}, "sonnet", "Copy", {}},
      {"marketing", "Pazarlama",
       V{"pazarlama", "pazarlamaci", "marketing", "marketer", "reklam", "sosyal medya", "social media", "ads"},
       V{"marketing_manager", "marketing_specialist"}, "sonnet", "Marketing", V{"growth"}},
      {"persona", "Persona ve medya", V{"persona", "influencer", "sunucu", "presenter", "spokesperson", "reel"},
       V{"marketing_specialist"}, "sonnet", "Media & persona", V{"persona", "media"}},
      {"store", "Mağaza / ASO", V{"aso", "app store", "store listing", "magaza", "listing", "store sayfasi"},
       V{"app_store_manager"}, "sonnet", "Store listing", V{"store"}},
      {"monetization", "Uygulama içi reklam",
       V{"admob", "in-app ads", "in app ads", "ad monetization", "monetization", "monetisation",
         "uygulama ici reklam", "reklam geliri"},
       V{"developer"}, "sonnet", "In-app ads", V{"ads"}},
      {"sales", "Satış",
       V{"satis", "satici", "sales", "seller", "salesperson", "sales agent", "satis ajani"}, V{}, "sonnet", "Sales",
       {}},
      {"analyst", "Analiz",
       V{"analitik", "analytics", "analyst", "analist", "metrik", "metrics", "sales report", "satis raporu"},
       V{"data_analyst"}, "sonnet", "Analytics", V{"analytics"}},
      {"game", "Oyun tasarımı", V{"oyun tasarim", "oyun tasarimci", "game design", "game designer"},
       V{"game_designer"}, "sonnet", "Game design", V{"gamedev"}},
      {"reporter", "Zamanlı rapor",
       V{"sabah raporu", "morning report", "daily report", "gunluk rapor", "weekly report", "haftalik rapor"},
       V{"data_analyst"}, "sonnet", "Scheduled report", V{"analytics"}},
  };
  return roles;
}

// Linear search by exact key. Returns the first match or nullptr for an unknown key. The pointer
// points into the static ROLES table and must not be freed; _m turns the nullptr into a KeyError.
const Role* BY_KEY(const std::string& key) {
  for (const auto& r : ROLES()) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

// Both keys are in ROLES. "sales" is the one role there whose template_roles list is empty.
const V& CARD_ROLES() {
  static const V v = {"sales", "reporter"};
  return v;
}
const V& NOT_STAFFABLE() {
  static const V v = {"settings"};
  return v;
}
const V& COMPAT_ROLES() {
  static const V v = {"writer", "product", "design", "reviewer", "research"};
  return v;
}
// Lowercase ASCII team names, with and without an article or possessive, such as "team", "my team"
// and "new team".
const V& _GENERIC_NAMES() {
  static const V v = {"team", "a team", "my team", "the team", "new team", "project team",
                      "ekip", "ekibim", "takim", "takimim", "yeni ekip"};
  return v;
}

// Ordered pairs of phrase and model key. Longer phrases come before the shorter ones they contain:
// "gpt image 2.5 sunburst" precedes "gpt image 2.5", which precedes "gpt image". A scan that stops
// at the first phrase found therefore lands on the most specific key. Several phrases share one
// key, and a phrase may equal its key, as "sonnet" does.
const std::vector<std::pair<std::string, std::string>>& MODEL_NAMES() {
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"gpt image 2.5 sunburst", "gpt-image-sunburst"},
      {"sunburst", "gpt-image-sunburst"},
      {"gpt image 2.5", "gpt-image"},
      {"gpt-image-2.5", "gpt-image"},
      {"gpt image", "gpt-image"},
      {"gpt-image", "gpt-image"},
      {"flare", "gpt-image"},
      {"opus 5.5", "opus"},
      {"opus-5.5", "opus"},
      {"opus", "opus"},
      {"sonnet", "sonnet"},
      {"haiku", "haiku"},
      {"fable", "fable"},
      {"astra", "astra"},
      {"sol", "sol"},
      {"terra", "terra"},
      {"luna", "luna"},
  };
  return v;
}

// Two pattern texts, each with a literal {names} slot and a named group n. The first expects the
// group before the word "ile"; the second expects it after "with" or "using". Both are bounded by
// word edges.
const std::pair<std::string, std::string>& _NAMED_FORMS() {
  static const std::pair<std::string, std::string> v = {R"((?P<n>{names})\s+ile\b)",
                                                        R"(\b(?:with|using)\s+(?P<n>{names})\b)"};
  return v;
}

// Short phrases such as "team of" and "team with" can occur inside wider sentences, so a substring
// test on them is loose.
const V& TEAM_INTENT() {
  static const V v = {"ekip kur",      "ekibi kur",     "ekip olustur",  "ekip hazirla",   "takim kur",
                      "takim olustur", "bir ekip",      "build a team",  "set up a team",  "create a team",
                      "assemble a team", "team with",   "team of"};
  return v;
}
// "ekran goruntusu" contains CODE_WANTS' "ekran", so a substring test can count the same text as
// both an image wish and a code wish.
const V& IMAGE_WANTS() {
  static const V v = {"gorsel", "image", "sprite", "ikon",  "icon",       "logo",
                      "illustrasyon", "illustration", "asset", "kapak", "screenshot", "ekran goruntusu"};
  return v;
}
// Stems such as "arastir" and "rakip" only match longer words under a substring test. Likewise
// "market" also sits inside "marketing".
const V& RESEARCH_WANTS() {
  static const V v = {"arastir", "research", "rakip", "competitor", "pazar", "market"};
  return v;
}
// Short entries reach far: "app" sits inside the store role's "app store", and "kod" inside
// "kodlama".
const V& CODE_WANTS() {
  static const V v = {"kod", "code", "ekran", "screen", "uygulama", "app", "feature", "ozellik", "build", "gelistir"};
  return v;
}

// A pair rather than a list, so there are exactly two link kinds, read as .first ("hands") and
// .second ("reports").
const std::pair<std::string, std::string>& LINK_KINDS() {
  static const std::pair<std::string, std::string> v = {"hands", "reports"};
  return v;
}

// Ordered pairs, from the first role key to the second; every key used here is in ROLES and no
// pair repeats. Together they form chains such as research → product → design → ios → qa → devops.
// They also form fan-ins, such as coder, ios, android, web and backend all leading into qa.
const std::vector<std::pair<std::string, std::string>>& _HANDS() {
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"product", "design"},   {"research", "product"}, {"research", "writer"}, {"design", "ios"},
      {"design", "android"},   {"design", "web"},       {"design", "coder"},    {"game", "coder"},
      {"visuals", "coder"},    {"visuals", "game"},     {"backend", "ios"},     {"backend", "android"},
      {"backend", "web"},      {"coder", "qa"},         {"ios", "qa"},          {"android", "qa"},
      {"web", "qa"},           {"backend", "qa"},       {"qa", "devops"},       {"qa", "reviewer"},
      {"reviewer", "devops"},  {"writer", "store"},     {"writer", "marketing"}, {"marketing", "analyst"},
      {"analyst", "reporter"}, {"writer", "sales"},
  };
  return v;
}

// Builds one template row. A given, non-empty model wins; otherwise the role's default_model is
// used, and an unknown key then raises KeyError. When a model is given, the key is never checked.
// An engaged but empty modules vector still writes "modules": [], while nullopt leaves the field
// out. extra must be null or an object. Its entries are copied last, so they can overwrite key,
// model or modules. Examples: _m("coder") gives {"key":"coder","model":"sonnet"}, and
// _m("reporter","sol",none,sched) also adds "schedule".
Json _m(const std::string& key, const std::optional<std::string>& model,
        const std::optional<std::vector<std::string>>& modules, const Json& extra) {
  Json row = Json::object();
  row["key"] = key;
  // An empty model string counts as absent, so _m("qa", "") falls back to "sonnet" just like
  // _m("qa").
  if (model && !model->empty()) {
    row["model"] = *model;
  } else {
    const Role* role = BY_KEY(key);
    if (role == nullptr) throw py::KeyError("'" + key + "'");
    row["model"] = role->default_model;
  }
  if (modules) row["modules"] = *modules;
  if (!extra.is_null()) {
    if (!extra.is_object()) sdk::raise_argument_type("extra", "dict", extra);
    for (const auto& [k, v] : extra.items()) row[k] = v;
  }
  return row;
}

// The lambda builds this once, on first call: nine teams in a fixed display order. Each team
// carries id, name, icon, summary, task and a roles array whose first row is always lead. If a _m
// call threw here, the static would stay unset and the next call would run the whole build again.
const Json& TEMPLATES() {
  static const Json t = [] {
    // none fills the modules slot, so a schedule extra can be passed without adding modules.
    const auto none = std::nullopt;
    // The two scheduled rows share this one object, so the morning and qov reporters get the same
    // DEFAULT_SCHEDULE.
    const Json sched = Json{{"schedule", DEFAULT_SCHEDULE}};
    auto team = [](const char* id, const char* name, const char* icon, const char* summary, const char* task,
                   Json roles) {
      return Json{{"id", id}, {"name", name}, {"icon", icon}, {"summary", summary}, {"task", task},
                  {"roles", std::move(roles)}};
    };
    Json out = Json::array();
    out.push_back(team("launch", "Launch team", "paperplane",
                       "Finishes the app, writes its store listing, plans the ads and reads the first numbers.",
                       "Get my app ready to launch: finish what is left, write the store listing, plan the first ads.",
                       Json::array({_m("lead", "opus"), _m("coder"), _m("store", "sonnet"), _m("marketing", "sonnet"),
                                    _m("analyst", "sonnet")})));
    out.push_back(team("app", "App team", "iphone", "Builds an iPhone, Mac or Android app with a designer and a tester.",
                       "Build the app I describe here: ",
                       Json::array({_m("lead", "opus"), _m("design", "sonnet"), _m("coder", "sonnet"),
                                    _m("qa", "sonnet")})));
    out.push_back(team("game", "Game team", "gamecontroller",
                       "A game designer in Vava Zuz, a coder and an artist for the pictures.",
                       "Make the game I describe here: ",
                       Json::array({_m("lead", "opus"), _m("game", "sonnet"), _m("coder", "sonnet"),
                                    _m("visuals", "gpt-image"), _m("qa", "sonnet")})));
    // marketing gets two modules here, while its ROLES entry lists only "growth".
    out.push_back(team("growth", "Growth team", "megaphone",
                       "Ads and social posts, push and email to your users, and the numbers behind them.",
                       "Plan this month's growth for my app: ads, posts, a push and an email, and how we will "
                       "measure them.",
                       Json::array({_m("lead", "sonnet"), _m("marketing", "sonnet", V{"growth", "retention"}),
                                    _m("writer", "sonnet"), _m("analyst", "sonnet")})));
    // research has no modules in ROLES, but this row gives it "store".
    out.push_back(team("research", "Research team", "magnifyingglass",
                       "Looks into a market or competitors on the web and writes it up.",
                       "Research this and write it up with sources: ",
                       Json::array({_m("lead", "sonnet"), _m("research", "sonnet", V{"store"}),
                                    _m("writer", "sonnet")})));
    out.push_back(team("sales", "Sales team", "phone",
                       "Writes the pitch and the page, then sets up a phone sales agent you save yourself.",
                       "Prepare the sales pitch and a short sales page for my product.",
                       Json::array({_m("lead", "sonnet"), _m("writer", "sonnet"), _m("marketing", "sonnet"),
                                    _m("sales", "sonnet")})));
    out.push_back(team("morning", "Morning report", "sunrise",
                       "Reads your sales, downloads and anything unusual now, then every weekday morning.",
                       "Give me a short report on yesterday's sales, downloads and anything unusual.",
                       Json::array({_m("lead", "sonnet"), _m("analyst", "sonnet"),
                                    _m("reporter", "sonnet", none, sched)})));
    // The widest team: it lists all 22 keys of ROLES exactly once. android and backend pass V{},
    // so their rows carry an empty modules list instead of omitting it.
    out.push_back(team(
        "qov", "Qov team", "sparkles",
        "Every Qov job in one crew: Opus leads and codes, Fable checks the work, Sonnet designs and writes, Astra "
        "builds Android and the backend, Sol tests and researches.",
        "Build, check, ship and grow what I describe here: ",
        Json::array({_m("lead", "opus", V{"flows", "team", "agents", "voice", "backend"}), _m("reviewer", "fable"),
                     _m("product", "sonnet"), _m("design", "sonnet"), _m("coder", "opus", V{"code"}),
                     _m("ios", "opus", V{"app"}), _m("android", "astra", V{}), _m("web", "sonnet", V{"web"}),
                     _m("backend", "astra", V{}), _m("game", "opus"), _m("qa", "sol"),
                     _m("devops", "sonnet", V{"deploy", "billing"}), _m("visuals", "gpt-image"),
                     _m("persona", "sonnet"), _m("research", "sol"), _m("writer", "sonnet"),
                     _m("marketing", "sonnet", V{"growth", "retention"}), _m("store", "sonnet"),
                     _m("monetization", "sonnet"), _m("analyst", "sonnet"), _m("sales", "sonnet"),
                     _m("reporter", "sol", none, sched)})));
    out.push_back(team("product", "Product team", "square.stack.3d.up",
                       "A whole development team: product, design, iOS, Android, web, backend, testing and devops.",
                       "Build and ship the product I describe here: ",
                       Json::array({_m("lead", "opus"), _m("product", "sonnet"), _m("design", "sonnet"),
                                    _m("ios", "sonnet"), _m("android", "sonnet"), _m("web", "sonnet"),
                                    _m("backend", "sonnet"), _m("qa", "sonnet"), _m("devops", "sonnet")})));
    return out;
  }();
  return t;
}

}  // namespace core::assistant::crew_plan
