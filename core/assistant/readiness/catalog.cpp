// The requirement catalogue and its English texts, read from data/readiness.json and checked once; the module
// declarations, the panels and the negation phrases.
#include <set>
#include <stdexcept>

#include "core/assistant/readiness/readiness.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view readiness_json();  // data/readiness.json, embedded at build time
}

namespace core::assistant::readiness {

// Every loaded requirement's kind must be one of these, and its id must begin with that kind and a
// dot.
const std::vector<std::string> KINDS = {"key",   "account", "setting", "project_field", "service",
                                        "quota", "signing", "asset",   "package"};

// ---- records ---------------------------------------------------------------------------------------------------

const sdk::Record<Probe>& record_of(const Probe*) {
  // The pointer argument only selects the overload. The field list maps each Probe member to its
  // JSON key for both directions of conversion.
  static const sdk::Record<Probe> r("Probe", {sdk::field("kind", &Probe::kind), sdk::field("env", &Probe::env),
                                              sdk::field("config_key", &Probe::config_key),
                                              sdk::field("path", &Probe::path), sdk::field("field", &Probe::field),
                                              sdk::field("any_item", &Probe::any_item)});
  return r;
}
void to_json(Json& j, const Probe& p) { j = sdk::record_to_json(p); }
void from_json(const Json& j, Probe& p) { sdk::record_from_json(j, p, "p"); }

const sdk::Record<Requirement>& record_of(const Requirement*) {
  static const sdk::Record<Requirement> r(
      "Requirement",
      {sdk::field("id", &Requirement::id), sdk::field("kind", &Requirement::kind),
       sdk::field("label", &Requirement::label), sdk::field("why", &Requirement::why),
       sdk::field("where", &Requirement::where), sdk::field("where_label", &Requirement::where_label),
       sdk::field("guide", &Requirement::guide), sdk::field("optional", &Requirement::optional),
       sdk::field("probes", &Requirement::probes)});
  return r;
}
void to_json(Json& j, const Requirement& r) { j = sdk::record_to_json(r); }
void from_json(const Json& j, Requirement& r) { sdk::record_from_json(j, r, "req"); }

// The outward shape adds the given state and leaves out the probes. An absent guide becomes null.
Json Requirement::public_(const std::string& state) const {
  Json j = Json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["label"] = label;
  j["why"] = why;
  j["where"] = where;
  j["where_label"] = where_label;
  j["guide"] = guide ? Json(*guide) : Json(nullptr);
  j["optional"] = optional;
  j["state"] = state;
  return j;
}

void to_json(Json& j, const ToolNeeds& t) {
  Json when = Json::object();
  // Conditions become an object keyed by field, so a repeated key keeps its last pattern.
  for (const auto& [k, v] : t.when) when[k] = v;
  j = Json{{"path", t.path}, {"needs", t.needs}, {"methods", t.methods}, {"when", when}, {"intent", t.intent}};
}

void to_json(Json& j, const ModuleNeeds& m) {
  Json tools = Json::array();
  for (const auto& t : m.tools) tools.push_back(Json(t));
  j = Json{{"module", m.module}, {"needs", m.needs}, {"tools", tools}, {"note", m.note}};
}

// ---- catalogue ---------------------------------------------------------------------------------------------------

Requirement _key(const std::string& rid, const std::string& env, const std::string& cfg, const std::string& label,
                 const std::optional<std::string>& guide, bool optional, const std::optional<std::string>& why) {
  Requirement r;
  r.id = rid;
  r.kind = "key";
  r.label = label;
  // An absent or empty `why` gets a default text built around the label.
  r.why = why && !why->empty() ? *why
                               : "Bu iş " + label + " ile çalışır; anahtar olmadan istek sağlayıcıya ulaşmaz.";
  const auto dot = rid.find('.');
  r.where = "qov://settings/api-keys#" + (dot == std::string::npos ? rid : rid.substr(dot + 1));
  r.where_label = "Ayarlar › API Keys";
  r.guide = guide;
  r.optional = optional;
  r.probes = {Probe{"env", env, cfg, "", "", std::nullopt}};
  return r;
}

namespace {

// The data file must hold exactly this many requirements, so adding or removing one also means
// changing this count.
constexpr size_t REQUIREMENT_COUNT = 16;

// Requirements are kept in file order. `en` pairs each id with its label, why and where_label
// texts.
struct Data {
  Requirements requirements;
  std::vector<std::pair<std::string, std::vector<std::string>>> en;
};

// One entry of "requirements": a key, a package, or a requirement written out.
Requirement requirement_of(const sdk::DataNode& entry) {
  if (auto k = entry.find("key")) {
    const auto guide = k->find("guide");
    // "why" is required here, so _key's default text applies only when it is an empty string. The
    // guide defaults to "apiKeys", and key requirements are never optional.
    return _key(k->at("rid").text(), k->at("env").text(), k->at("cfg").text(), k->at("label").text(),
                guide ? guide->text() : std::string("apiKeys"), false, k->at("why").text());
  }
  if (auto p = entry.find("package")) {
    const std::string id = p->at("id").text();
    Requirement r;
    // A package id "x" becomes the requirement "package.x", with a package probe whose path is the
    // bare id. It is always optional, which load requires.
    r.id = "package." + id;
    r.kind = "package";
    r.label = p->at("label").text();
    r.why = p->at("why").text();
    r.where = "qov://get-ready/" + id;
    r.where_label = "Şimdi kur";
    r.optional = true;
    r.probes = {Probe{"package", "", std::nullopt, id, "", std::nullopt}};
    return r;
  }
  if (auto w = entry.find("requirement")) {
    // Reading the five text fields first reports a missing or non-text one through the data node
    // before the generic record parse runs.
    for (const char* key : {"id", "label", "why", "where", "where_label"}) w->at(key).text();
    Requirement r;
    try {
      sdk::record_from_json(w->json(), r, "requirement");
    } catch (const std::exception& e) {
      // Parse errors are re-raised through the node, so the message names the entry that failed.
      w->fail(std::string("is malformed: ") + e.what());
    }
    return r;
  }
  // Nothing follows, so fail must not return.
  entry.fail("is neither a key, a package nor a requirement");
}

Data load(std::string_view json) {
  const sdk::DataTable table("readiness", json);
  const sdk::DataNode root = table.root().object();
  const sdk::DataNode entries = root.at("requirements").list();
  entries.expect_size(REQUIREMENT_COUNT);
  Data d;
  std::set<std::string> ids;
  for (const auto& entry : entries.items()) {
    const Requirement r = requirement_of(entry);
    // Each entry must pass all of these checks. For example, an optional key entry, or
    // "package.web" with kind "key", stops the load.
    if (std::find(KINDS.begin(), KINDS.end(), r.kind) == KINDS.end()) entry.fail("has no kind of KINDS");
    if (r.id.rfind(r.kind + ".", 0) != 0) entry.fail("has an id that does not start with its kind: " + r.id);
    if (r.optional != (r.kind == "package")) entry.fail("is optional but no package, or a package but not optional");
    if (r.probes.empty()) entry.fail("has no probes");
    if (!r.where.starts_with("qov://")) entry.fail("links outside qov://");
    if (!ids.insert(r.id).second) entry.fail("repeats the id " + r.id);
    d.requirements.emplace_back(r.id, r);
  }
  const sdk::DataNode en = root.at("en");
  for (const auto& [id, texts] : en.entries()) {
    // Each English entry must name a loaded requirement and carry exactly three texts. The count
    // check below then catches requirements left without texts.
    if (!ids.count(id)) texts.fail("names no requirement");
    texts.list().expect_size(3);  // label, why, where_label
    d.en.emplace_back(id, texts.texts());
  }
  if (d.en.size() != ids.size()) en.fail("lacks the English texts of some requirement");
  return d;
}

const Data& data() {
  // The catalogue is parsed and checked once, on first use. A data error throws from that first
  // caller.
  static const Data d = load(qov::data::readiness_json());
  return d;
}

}  // namespace

const Requirements& REQUIREMENTS() { return data().requirements; }

// A linear scan in file order. The returned pointer refers to the static data and stays valid.
const Requirement* find_requirement(const std::string& id) {
  for (const auto& [rid, r] : REQUIREMENTS()) {
    if (rid == id) return &r;
  }
  return nullptr;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& EN() { return data().en; }

void check_data() {
  // Forces both the catalogue load and the declaration build, so bad data or an unknown id in a
  // declaration fails here, not later.
  data();
  DECLARATIONS();
}

// Validates other JSON with the same rules without touching the loaded catalogue.
void check_data(std::string_view json) { (void)load(json); }

Json localize(const Json& item, const std::optional<std::string>& lang) {
  if (!item.is_object()) sdk::raise_argument_type("item", "dict", item);
  // Any language starting with "tr", in any case, keeps the catalogue's own texts. No language, an
  // empty one or any other language gets the English texts.
  if (py::startswith(py::lower(lang.value_or("")), "tr")) return item;
  auto id = item.find("id");
  // Items without a string id, or with an id that has no English entry, come back unchanged.
  if (id == item.end() || !id->is_string()) return item;
  for (const auto& [rid, texts] : EN()) {
    if (rid != id->get<std::string>()) continue;
    Json out = item;
    out["label"] = texts[0];
    out["why"] = texts[1];
    out["where_label"] = texts[2];
    return out;
  }
  return item;
}

// ---- declarations ------------------------------------------------------------------------------------------------

namespace {

// An empty negative lookahead can never match, so rows with this path are reached only through
// their intent words.
const char* const _NEVER = "(?!)";

const std::vector<std::string> _APPLE_WORDS = {"iphone",   "ipad",  "ios",        "mac app", "macos app",
                                               "swiftui", "xcode", "testflight", "app store"};
const std::vector<std::string> _ANDROID_WORDS = {"android", "apk", "google play", "play store"};
const std::vector<std::string> _PICTURE_WORDS = {"free picture",  "free pictures",       "free image",
                                                 "free images",   "picture model",       "offline picture",
                                                 "draw it on this mac", "local picture", "local image"};
const std::vector<std::string> _GAME_WORDS = {"game", "games", "level", "platformer", "oyun"};

// Module id to pairs of a package requirement and the phrases that suggest it. The picture phrases
// are shared by gamedev, media and web.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>&
_PACKAGE_INTENTS() {
  static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>
      t = {
          {"app", {{"package.apple", _APPLE_WORDS}, {"package.android", _ANDROID_WORDS}}},
          {"gamedev", {{"package.games", _GAME_WORDS}, {"package.pictures", _PICTURE_WORDS}}},
          {"media", {{"package.pictures", _PICTURE_WORDS}}},
          {"web", {{"package.pictures", _PICTURE_WORDS}}},
      };
  return t;
}

const char* const _IMAGE_GEN = "^/assets/image/generate$";
const char* const _ANIM_GEN = "^/animations/(generate|animate-image)$";

ToolNeeds row(std::string path, std::vector<std::string> needs, std::vector<std::pair<std::string, std::string>> when,
              std::vector<std::string> intent) {
  ToolNeeds t;
  t.path = std::move(path);
  t.needs = std::move(needs);
  t.when = std::move(when);
  t.intent = std::move(intent);
  return t;
}

// Three rows on the same path, chosen by the "provider" field. Values beginning with openai, dalle
// or gpt (such as "gpt-image-1") need key.openai. Exactly "replicate" needs key.replicate. "auto"
// or empty needs key.image_any.
std::vector<ToolNeeds> _IMAGE_NEEDS() {
  return {row(_IMAGE_GEN, {"key.openai"}, {{"provider", "^(openai|dalle|gpt)"}},
              {"gpt image", "gpt-image", "openai", "dall-e", "dalle"}),
          row(_IMAGE_GEN, {"key.replicate"}, {{"provider", "^replicate$"}}, {"flux", "replicate"}),
          row(_IMAGE_GEN, {"key.image_any"}, {{"provider", "^(auto|)$"}}, {})};
}
std::vector<ToolNeeds> _ANIM_NEEDS() {
  return {row(_ANIM_GEN, {"key.animation_any"}, {{"provider", "^(auto|)$"}}, {})};
}
std::vector<ToolNeeds> _SHIP_NEEDS() {
  // The escaped braces match the literal "{project_id}" placeholder in the route template. Only
  // the "testflight" channel triggers the signing and Apple needs.
  return {row(R"(^/projects/\{project_id\}/deploy/trigger$)", {"signing.distribution", "setting.apple"},
              {{"channel", "^testflight$"}}, {"testflight"})};
}

std::vector<ToolNeeds> concat(std::initializer_list<std::vector<ToolNeeds>> parts) {
  std::vector<ToolNeeds> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ModuleNeeds decl(std::string module, std::vector<std::string> needs, std::vector<ToolNeeds> tools,
                 std::string note = {}) {
  return ModuleNeeds{std::move(module), std::move(needs), std::move(tools), std::move(note)};
}

// Several modules include _SHIP_NEEDS, so the same deploy-trigger row appears in gamedev, store,
// deploy and app. The store row's pattern has no anchors and matches "testflight" or "/submit"
// anywhere in a path.
std::vector<std::pair<std::string, ModuleNeeds>> build_declarations() {
  std::vector<ModuleNeeds> list = {
      decl("gamedev", {},
           concat({_IMAGE_NEEDS(), _ANIM_NEEDS(), _package_needs("gamedev"), _SHIP_NEEDS()}),
           "Sprite/animasyon üretimi araç düzeyinde: hangi sağlayıcı seçildiyse onun anahtarı."),
      decl("media", {}, concat({_IMAGE_NEEDS(), _ANIM_NEEDS(), _package_needs("media")})),
      decl("growth", {},
           {row("^/social/(post|plan/[^/]+/publish)$", {"account.social"}, {},
                {"paylaş", "paylas", "tweet", "tweetle", "post at", "gönderi at", "publish", "yayınla", "share"}),
            row("^/social/creative/image$", {"key.replicate"}, {}, {})},
           "İçerik/senaryo üretimi hesap istemez; yalnız paylaşım bağlı hesap ister."),
      decl("persona", {},
           {row("^/persona-studio/personas/[^/]+/(birth|reference-generate)$", {"key.replicate"}, {},
                {"doğur", "birth", "referans görsel", "karakter sayfası", "portre üret"}),
            row("^/persona-studio/personas/[^/]+/renders$", {"key.replicate"}, {}, {})}),
      decl("store", {},
           concat({{row("testflight|/submit", {"signing.distribution"}, {},
                        {"testflight", "app store'a gönder", "mağazaya gönder", "submit", "incelemeye gönder"})},
                   _SHIP_NEEDS()})),
      decl("deploy", {},
           concat({{row("vercel", {"setting.vercel"}, {}, {"vercel"}),
                    row("/deploy/testflight$", {"signing.distribution", "setting.apple"}, {}, {"testflight"}),
                    row("/deploy/github$", {"setting.github"}, {}, {}),
                    row("/deploy/email$", {"setting.email"}, {}, {})},
                   _SHIP_NEEDS()})),
      decl("app", {}, concat({_package_needs("app"), _SHIP_NEEDS()}),
           "Derleme yerel Xcode ile (10-12: istem iPhone ya da Android derse o paket); dağıtım Store'da."),
      decl("web", {"package.web"}, _package_needs("web"),
           "Önizleme yerel (10-12: Node.js ve tarayıcı, Web apps paketi); yayın gereksinimleri Deploy'da."),
      decl("code", {}, {}, "Yerel git; GitHub bağlantısı araçların kendi hatasıyla söylenir (L-b'de şerit)."),
      decl("backend", {}, {}, "Sağlayıcı bağlantıları proje başına; L-b'de proje alanlarıyla bağlanır."),
      decl("retention", {}, {}),
      decl("ads", {}, {},
           "Google's test ids by default; the real AdMob / AdSense ids are optional and go in the Setup Guide's "
           "In-app ads page (ids are public, so no key is needed)."),
      decl("analytics", {}, {}),
      decl("billing", {},
           {row("^/site-payments/sites/[^/]+/offers$", {"account.stripe_site"}, {},
                {"stripe checkout", "payment link", "ödeme linki", "satış linki"})}),
      decl("flows", {}, {}),
      decl("team", {}, {}),
      decl("agents", {}, {}),
      decl("voice", {}, {}),
      decl("settings", {}, {}, "Ayarlar gereksinimlerin tamamlandığı yer; kendisi bir şey istemez."),
  };
  std::vector<std::pair<std::string, ModuleNeeds>> out;
  for (auto& m : list) {
    // Each needed id is checked against the catalogue, which loads it first. An unknown id throws
    // logic_error and stops DECLARATIONS from being built.
    for (const auto& id : m.needs) {
      if (!find_requirement(id)) throw std::logic_error("readiness: " + m.module + " needs the unknown " + id);
    }
    for (const auto& t : m.tools) {
      for (const auto& id : t.needs) {
        if (!find_requirement(id)) throw std::logic_error("readiness: " + m.module + " needs the unknown " + id);
      }
    }
    // The key is copied first, so m.module is never read from an object that is being moved in the
    // same call.
    std::string key = m.module;
    out.emplace_back(std::move(key), std::move(m));
  }
  return out;
}

}  // namespace

// Rows for an unknown module are empty. "app" gives two rows, package.apple and package.android,
// each carrying its phrase list.
std::vector<ToolNeeds> _package_needs(const std::string& module) {
  std::vector<ToolNeeds> out;
  for (const auto& [mid, pairs] : _PACKAGE_INTENTS()) {
    if (mid != module) continue;
    for (const auto& [rid, words] : pairs) out.push_back(row(_NEVER, {rid}, {}, words));
  }
  return out;
}

const std::vector<std::pair<std::string, ModuleNeeds>>& DECLARATIONS() {
  // Built once on first call, which also loads the catalogue.
  static const auto d = build_declarations();
  return d;
}

// A linear scan in declaration order. The pointer stays valid because the table is static.
const ModuleNeeds* declaration(const std::string& module_id) {
  for (const auto& [id, m] : DECLARATIONS()) {
    if (id == module_id) return &m;
  }
  return nullptr;
}

bool declared(const std::string& module_id) { return declaration(module_id) != nullptr; }

const std::vector<std::string>& declared_modules() {
  // Ids in declaration order, computed once.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& [id, m] : DECLARATIONS()) out.push_back(id);
    return out;
  }();
  return ids;
}

// ---- panels and negations ----------------------------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& PANEL_MODULES() {
  // Panel id to module id. Several panels share a module, such as social and marketing mapping to
  // growth.
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"gameDev", "gamedev"},     {"social", "growth"},        {"marketing", "growth"},
      {"personaStudio", "persona"}, {"campaign", "retention"}, {"projectSettings", "deploy"},
      {"gallery", "media"},       {"analytics", "analytics"},  {"accountManager", "analytics"},
      {"git", "code"},            {"architect", "app"},        {"safeEdit", "app"},
      {"flowEngine", "flows"},    {"workers", "agents"},       {"paywall", "billing"},
      {"cost", "settings"},
  };
  return t;
}

const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>&
SCREEN_NEEDS() {
  // Three panels listed with empty need lists.
  static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>
      t = {{"gameDev", {}}, {"social", {}}, {"marketing", {}}};
  return t;
}

const std::vector<std::string>& _NEGATIONS() {
  // Lower-case phrases, including one not in English.
  static const std::vector<std::string> t = {"do not",  "don't",      "dont",       "never", "without",
                                             "no need to", "not to", "nothing to", "asla"};
  return t;
}

}  // namespace core::assistant::readiness
