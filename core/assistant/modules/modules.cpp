/*
 * Defines the fixed catalog of assistant modules and the look-ups that route a tag, a request path
 * or a project's type to one of them. Each Module holds display fields, the tags and keywords it
 * answers to, optional path prefixes and project types, and the (method, path) operations it
 * shares. from_json and to_json convert it to and from JSON with Python-style TypeErrors.
 * build_modules makes the catalog once, MODULES keeps it for the program's life, and BY_ID indexes
 * pointers into it by id. Each look-up walks the catalog in its built order and returns the first
 * match, so that order settles overlaps.
 */
#include "core/assistant/modules/modules.h"

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::assistant::modules {

// Every field is taken by value and moved in, so a caller passing temporaries, as build_modules
// does, causes no further copy.
Module::Module(std::string id, std::string label, std::string icon, std::string summary, std::string scope,
               std::vector<std::string> tags, std::vector<std::string> keywords,
               std::vector<std::string> path_prefixes, std::vector<std::string> project_types,
               std::vector<OpPair> shared_ops)
    : id_(std::move(id)),
      label_(std::move(label)),
      icon_(std::move(icon)),
      summary_(std::move(summary)),
      scope_(std::move(scope)),
      tags_(std::move(tags)),
      keywords_(std::move(keywords)),
      path_prefixes_(std::move(path_prefixes)),
      project_types_(std::move(project_types)),
      shared_ops_(std::move(shared_ops)) {}

namespace {

Json texts(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// Each (method, path) pair becomes a two-element array: ("GET", "/guide/search") gives ["GET",
// "/guide/search"].
Json pairs(const std::vector<OpPair>& v) {
  Json out = Json::array();
  for (const auto& [method, path] : v) out.push_back(Json::array({method, path}));
  return out;
}

// Names the value's type as Python would. Unsigned numbers also read as int, and anything not
// matched earlier, that is a record, reads as dict.
[[noreturn]] void bad_field(const std::string& field, const std::string& expected, const Json& value) {
  throw py::TypeError("Module field '" + field + "' must be " + expected + ", not " +
                      (value.is_null() ? std::string("NoneType")
                       : value.is_boolean() ? std::string("bool")
                       : value.is_number_integer() ? std::string("int")
                       : value.is_number() ? std::string("float")
                       : value.is_string() ? std::string("str")
                       : value.is_array() ? std::string("list")
                                          : std::string("dict")));
}

std::string text_field(const Json& j, const std::string& field) {
  auto it = j.find(field);
  // A missing key raises the missing-argument TypeError a Python constructor would give.
  if (it == j.end()) throw py::TypeError("Module() missing required argument: '" + field + "'");
  if (!it->is_string()) bad_field(field, "str", *it);
  return it->get<std::string>();
}

// A required list raises when it is missing, while an optional one reads as empty. Any non-text
// element fails the whole field.
std::vector<std::string> texts_field(const Json& j, const std::string& field, bool required) {
  auto it = j.find(field);
  if (it == j.end()) {
    if (required) throw py::TypeError("Module() missing required argument: '" + field + "'");
    return {};
  }
  if (!it->is_array()) bad_field(field, "a list of str", *it);
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) bad_field(field, "a list of str", *it);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// shared_ops is optional, but each entry must be exactly two texts, so ["GET"] or ["GET", 1]
// raises TypeError.
std::vector<OpPair> pairs_field(const Json& j) {
  auto it = j.find("shared_ops");
  if (it == j.end()) return {};
  if (!it->is_array()) bad_field("shared_ops", "a list of [method, path] pairs", *it);
  std::vector<OpPair> out;
  for (const auto& p : *it) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) {
      bad_field("shared_ops", "a list of [method, path] pairs", *it);
    }
    out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  }
  return out;
}

}  // namespace

// Writes all ten fields, so from_json of the result rebuilds an equal Module.
Json Module::to_json() const {
  Json j = Json::object();
  j["id"] = id_;
  j["label"] = label_;
  j["icon"] = icon_;
  j["summary"] = summary_;
  j["scope"] = scope_;
  j["tags"] = texts(tags_);
  j["keywords"] = texts(keywords_);
  j["path_prefixes"] = texts(path_prefixes_);
  j["project_types"] = texts(project_types_);
  j["shared_ops"] = pairs(shared_ops_);
  return j;
}

Module Module::from_json(const Json& j) {
  // A non-record raises TypeError as field 'm'. id, label, icon, summary and scope must be texts,
  // and tags and keywords lists of texts. path_prefixes, project_types and shared_ops may be
  // absent and then are empty.
  if (!j.is_object()) bad_field("m", "a dict", j);
  return Module(text_field(j, "id"), text_field(j, "label"), text_field(j, "icon"), text_field(j, "summary"),
                text_field(j, "scope"), texts_field(j, "tags", true), texts_field(j, "keywords", true),
                texts_field(j, "path_prefixes", false), texts_field(j, "project_types", false), pairs_field(j));
}

// The nlohmann conversion hook, which lets a Module be assigned straight to a Json.
void to_json(Json& j, const Module& m) { j = m.to_json(); }

// ---- Operation sets -----------------------------------------------------------------------------------------------

const OpPair& RENAME_OP() {
  // Each operation set is a static built on first call and returned by reference. Paths keep brace
  // placeholders such as {project_id} as written.
  static const OpPair op{"POST", "/projects/rename"};
  return op;
}

const std::vector<OpPair>& DISCOVER_OPS() {
  static const std::vector<OpPair> ops{{"GET", "/discover/search"}, {"GET", "/discover/items/{item_id}/recipe"}};
  return ops;
}

const std::vector<OpPair>& SHIP_OPS() {
  static const std::vector<OpPair> ops{{"GET", "/projects/{project_id}/deploy/status"},
                                       {"POST", "/projects/{project_id}/deploy/trigger"}};
  return ops;
}

const std::vector<OpPair>& GAME_ART_OPS() {
  static const std::vector<OpPair> ops{{"GET", "/gamedev/{project}/pixellab/endpoints"},
                                       {"POST", "/gamedev/{project}/pixellab/call"}};
  return ops;
}

const std::vector<OpPair>& COMMON_OPS() {
  static const std::vector<OpPair> ops{
      {"GET", "/guide/search"}, {"GET", "/guide/section/{anchor}"}, {"POST", "/helper-tools/run"}};
  return ops;
}

// ---- The catalog --------------------------------------------------------------------------------------------------

namespace {

// Concatenates the sets in the given order without removing repeats.
std::vector<OpPair> join(std::initializer_list<std::vector<OpPair>> parts) {
  std::vector<OpPair> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Module> build_modules() {
  std::vector<Module> m;
  // The reserve matches the nineteen modules added below.
  m.reserve(19);
  // Arguments follow the constructor's order: id, label, icon, summary, scope, tags, keywords,
  // path_prefixes, project_types, shared_ops. gamedev has no path prefixes. Its nine operations
  // are four image asset calls and the rename, then the discover set and the ship set.
  m.emplace_back(
      "gamedev", "Vava Zuz", "gamecontroller",
      "Game projects: characters, sprites, animation, tilesets, effects, levels, builds.", "project",
      std::vector<std::string>{"gamedev", "Game Build", "Animation Generation"},
      std::vector<std::string>{
          "oyun", "game", "gamedev", "game dev", "level flow", "pipeline step", "üretim hattı", "sprite",
          "spritesheet", "karakter", "character", "kahraman", "hero", "animasyon", "animation", "pixel", "piksel",
          "tileset", "level", "godot", "düşman", "enemy", "silah", "weapon", "atlas", "vfx", "efekt", "particle",
          "parçacık", "yürüme", "walk", "idle", "saldırı", "attack", "npc", "boss", "oynanış", "gameplay", "steam",
          "konsept sanat", "concept art", "sahne", "hitbox", "dövüş", "fight", "savaş", "combat", "platformer",
          "cinematography", "cinematic", "sinematografi", "this game", "the game", "my game", "our game",
          "sound effects", "oyuna", "oyunun", "oyunumun", "char", "büyücü", "wizard", "mage", "cadı", "witch",
          "şövalye", "knight", "savaşçı", "warrior", "okçu", "archer", "haydut", "rogue", "canavar", "monster",
          "yaratık", "creature", "ejderha", "dragon", "goblin", "ork", "orc", "iskelet", "skeleton", "zombi",
          "zombie", "rpg", "zindan", "dungeon", "asa", "staff", "kılıç", "sword", "büyü", "spell"},
      std::vector<std::string>{}, std::vector<std::string>{"game", "godot", "godot4", "spritekit", "unity"},
      join({{{"POST", "/assets/image/generate"},
             {"GET", "/assets/image/models"},
             {"GET", "/assets/image/status/{task_id}"},
             {"GET", "/assets/image/file/{name}"},
             RENAME_OP()},
            DISCOVER_OPS(),
            SHIP_OPS()}));
  // Its project types cover the mobile stacks, so module_for_project("ios") gives "app". Its four
  // operations are the two preview calls and the ship set.
  m.emplace_back(
      "app", "Apps", "iphone", "iPhone, Mac and Android apps: screens, features, design, builds and fixes.", "project",
      std::vector<std::string>{"projects", "build-control", "workspaces", "task-runner", "autonomous", "workflow",
                               "project-templates", "quickstart", "templates", "image-to-code", "safe-edit",
                               "oracle-daemon", "dependencies", "design"},
      std::vector<std::string>{"uygulama", "app", "ios", "iphone", "ipad", "macos", "android", "swift", "swiftui",
                               "xcode", "ekran", "screen", "paywall", "storekit", "onboarding", "widget", "derle",
                               "build", "crash", "çökme", "refactor", "özellik", "feature", "figma", "arayüz", "ui"},
      std::vector<std::string>{}, std::vector<std::string>{"ios", "macos", "android", "swiftui", "mobile"},
      join({{{"POST", "/preview/start"}, {"POST", "/preview/screenshot"}}, SHIP_OPS()}));
  // web shares five operations: the rename, the discover set and the game art set.
  m.emplace_back("web", "Web", "globe", "Websites and web apps: pages, landing pages, previews, hosting.", "project",
                 std::vector<std::string>{"preview", "netlify", "cloudflare", "Fly.io"},
                 std::vector<std::string>{"web", "site", "website", "websitesi", "landing", "sayfa", "page", "nextjs",
                                          "next.js", "react", "vercel", "netlify", "html", "css", "frontend",
                                          "tailwind", "önizleme", "preview"},
                 std::vector<std::string>{}, std::vector<std::string>{"web", "nextjs", "html", "react"},
                 join({{RENAME_OP()}, DISCOVER_OPS(), GAME_ART_OPS()}));
  // Modules given only tags and keywords leave path prefixes, project types and shared operations
  // to the constructor's defaults.
  m.emplace_back("code", "Code & repo", "chevron.left.forwardslash.chevron.right",
                 "Git, GitHub, code search, tests, changelogs and code review.", "project",
                 std::vector<std::string>{"git", "github", "codebase", "tests", "project-tools", "tools"},
                 std::vector<std::string>{"git", "commit", "branch", "dal", "push", "pull request", "repo", "github",
                                          "test", "testler", "changelog", "diff", "merge", "kod inceleme",
                                          "code review", "kodu ara", "search code"});
  m.emplace_back(
      "backend", "Backend & database", "cylinder.split.1x2",
      "Supabase, Neon, Firebase, PocketBase, Nhost, Upstash: tables, access rules, settings, webhooks.", "project",
      std::vector<std::string>{"supabase", "neon", "firebase", "pocketbase", "nhost", "upstash", "env",
                               "project-secrets", "webhooks"},
      std::vector<std::string>{"supabase", "veritabanı", "database", "tablo", "table", "kolon", "column", "migration",
                               "rls", "sql", "firebase", "redis", "upstash", "neon", "postgres", "backend", "webhook",
                               "ortam değişkeni", "env", "pocketbase", "nhost", "şema", "schema"});
  m.emplace_back("deploy", "Deploy & hosting", "icloud.and.arrow.up",
                 "Going live and the cloud: AWS, GCP, Azure, deploy status, Sentry monitoring.", "project",
                 std::vector<std::string>{"deploy", "aws", "gcp", "azure", "sentry"},
                 std::vector<std::string>{"deploy", "canlıya", "yayına al", "production", "prod", "hosting", "sunucu",
                                          "aws", "gcp", "azure", "lambda", "cloud run", "sentry", "izleme",
                                          "monitoring", "domain", "ssl"});
  // Keywords recur across modules, such as "review" here and "code review" under code. No look-up
  // in this file reads keywords; only tags, prefixes and project types route.
  m.emplace_back(
      "store", "App Store & ASO", "bag",
      "App Store and Play Store submission, TestFlight, ASO, store details, market research, legal pages.", "project",
      std::vector<std::string>{"store", "aso-audit", "market_research", "legal"},
      std::vector<std::string>{"app store", "appstore", "asc", "testflight", "play store", "google play", "submit",
                               "inceleme", "review", "aso", "anahtar kelime", "keyword", "metadata", "açıklama",
                               "description", "fiyat", "price", "rakip", "competitor", "pazar araştırması",
                               "market research", "gizlilik politikası", "privacy", "terms", "mağaza"},
      std::vector<std::string>{}, std::vector<std::string>{}, SHIP_OPS());
  // Scope is "project" for the modules above and "studio" for this one and most below; ads is the
  // one project module among them.
  m.emplace_back("persona", "Influencer (Persona)", "person.crop.square",
                 "A virtual influencer: persona pictures, talking videos, reels, a consistent look.", "studio",
                 std::vector<std::string>{"persona-studio"},
                 std::vector<std::string>{"influencer", "persona", "avatar", "sentetik", "synthetic", "reels",
                                          "portre", "portrait", "yüz", "face", "kimlik", "identity", "lora",
                                          "talking head", "konuşan"});
  m.emplace_back("growth", "Ads & social", "megaphone",
                 "Ad creatives, ad films, social posts, publishing and campaign plans.", "studio",
                 std::vector<std::string>{"social", "marketing"},
                 std::vector<std::string>{"reklam", "ads", "sosyal", "social", "gönderi", "paylaş", "publish",
                                          "instagram", "tiktok", "twitter", "youtube", "facebook", "linkedin",
                                          "kreatif", "creative", "tanıtım", "promote", "promosyon", "pazarlama",
                                          "marketing", "içerik", "content", "caption", "hashtag", "storyboard",
                                          "reklam kampanyası", "ad campaign", "growth"});
  // ads passes empty path prefixes and project types explicitly and has no shared operations.
  m.emplace_back("ads", "In-app ads", "rectangle.badge.plus",
                 "Ads inside your app or game: where they go and why, AdMob, AdSense or Unity Ads with test ids, "
                 "consent, frequency caps, Remove ads, store privacy answers and app-ads.txt.",
                 "project", std::vector<std::string>{"ads"},
                 std::vector<std::string>{"admob", "adsense", "in-app ads", "in app ads", "uygulama içi reklam",
                                          "banner ad", "banner ads", "interstitial", "interstitials", "rewarded ad",
                                          "rewarded ads", "rewarded video", "ad unit", "ad units", "app-ads.txt",
                                          "ads.txt", "ad placement", "ad placements", "monetize with ads",
                                          "unity ads", "levelplay", "ad mediation", "remove ads", "reklam geliri",
                                          "reklamla para"},
                 std::vector<std::string>{}, std::vector<std::string>{});
  m.emplace_back("retention", "Push & email", "bell.badge",
                 "Push and email campaigns for your users, and notification settings.", "studio",
                 std::vector<std::string>{"campaigns", "notifications"},
                 std::vector<std::string>{"push", "bildirim", "notification", "e-posta", "email", "mail", "retention",
                                          "newsletter", "bülten", "hatırlatma", "reminder"});
  m.emplace_back("analytics", "Analytics & sales", "chart.xyaxis.line",
                 "Sales, downloads, revenue, app analytics, daily and weekly reports, unusual changes.", "studio",
                 std::vector<std::string>{"Analytics Dashboard", "app-analytics", "account-manager", "metrics"},
                 std::vector<std::string>{"satış", "sales", "gelir", "revenue", "indirme", "download", "analitik",
                                          "analytics", "rapor", "report", "metrik", "metric", "kullanıcı sayısı",
                                          "dau", "mau", "trend", "anomali", "anomaly", "portföy", "portfolio"});
  m.emplace_back("billing", "Payments & licensing", "creditcard",
                 "Stripe or Lemon Squeezy checkouts in what you build, subscriptions, billing, plans and licences.",
                 "studio", std::vector<std::string>{"stripe", "site-payments"},
                 std::vector<std::string>{"stripe", "lemon squeezy", "lemonsqueezy", "ödeme", "satış linki",
                                          "payment link", "payment", "abonelik", "subscription", "fatura", "invoice",
                                          "kredi", "credit", "tier", "lisans", "license", "beta", "entitlement",
                                          "davet", "invite", "checkout"});
  m.emplace_back("media", "Media & gallery", "photo.on.rectangle",
                 "Pictures, video, sound, music, icons, logos and 3D models; the gallery and documents.", "studio",
                 std::vector<std::string>{"Media Generation", "Asset Generation", "3d-assets", "Gallery",
                                          "documents"},
                 std::vector<std::string>{"görsel", "image", "resim", "fotoğraf", "photo", "video", "müzik", "music",
                                          "ses efekti", "sound", "logo", "ikon", "icon", "3d", "mesh", "galeri",
                                          "gallery", "showroom", "doküman", "document", "pdf", "sunum",
                                          "presentation"});
  m.emplace_back("flows", "Flows & approvals", "arrow.triangle.branch",
                 "Flows: step by step processes and approval requests.", "studio",
                 std::vector<std::string>{"flow-engine", "approval"},
                 std::vector<std::string>{"akış", "flow", "süreç", "process", "otomasyon", "automation", "adım",
                                          "step", "iş akışı", "onay", "approval", "sihirbaz", "wizard"});
  // Tag matching is exact and case-sensitive, so "teams" and "Teams" are separate tags that both
  // route here.
  m.emplace_back("team", "Tasks & team", "checklist", "Kanban boards, to do lists, sprints, teams and feedback.",
                 "studio",
                 std::vector<std::string>{"kanban", "todos", "scrum", "teams", "Teams", "team-templates",
                                          "organizations", "feedback", "crash-reports"},
                 std::vector<std::string>{"görev", "task", "yapılacak", "todo", "kanban", "sprint", "scrum",
                                          "toplantı", "meeting", "takım", "team", "ekip", "organizasyon",
                                          "organization", "geri bildirim", "feedback"});
  // agents and settings are the only modules with path prefixes, so module_for_path can answer
  // only with them: "/workers/7" gives agents and "/health" gives settings.
  m.emplace_back("agents", "Agents, models & training", "cpu",
                 "Qov's agents: memory, skills, training data, local models and workers.", "studio",
                 std::vector<std::string>{"intelligence", "skills", "training-ingest", "data-collection",
                                          "rl-pipeline", "models", "ollama", "hardware", "runtime", "assistant",
                                          "helper-tools"},
                 std::vector<std::string>{"hafıza", "memory", "ders", "lesson", "bilgi tabanı", "knowledge", "skill",
                                          "beceri", "eğitim", "training", "fine-tune", "veri seti", "dataset",
                                          "benchmark", "ollama", "yerel model", "local model", "gpu", "worker",
                                          "işçi", "ajan", "agent", "vesper"},
                 std::vector<std::string>{"/workers", "/vesper"});
  m.emplace_back("voice", "Voice console", "waveform",
                 "Talk to Claude Code sessions from your phone: speech, dictation, spoken replies.", "studio",
                 std::vector<std::string>{"voice-console", "remote"},
                 std::vector<std::string>{"sesli", "voice", "konuşma", "speech", "tts", "stt", "dikte", "dictation",
                                          "descant"});
  m.emplace_back("settings", "Settings & system", "gearshape",
                 "Connections and keys, your account, updates, logs and costs.", "studio",
                 std::vector<std::string>{"config", "auth", "admin", "updates", "logs", "cost", "guide"},
                 std::vector<std::string>{"ayar", "settings", "yapılandırma", "config", "anahtar", "api key",
                                          "bağlantı", "connect", "giriş", "login", "hesap", "account", "admin",
                                          "güncelleme", "update", "log", "maliyet", "cost", "harcama", "spend",
                                          "sağlık", "health", "sağlayıcı", "provider", "openai", "anthropic",
                                          "openrouter"},
                 std::vector<std::string>{"/health"});
  return m;
}

}  // namespace

// A function-local static, built on first call with C++'s thread-safe initialisation and never
// changed afterwards. References and pointers into it therefore stay valid for the program's life.
const std::vector<Module>& MODULES() {
  static const std::vector<Module> modules = build_modules();
  return modules;
}

const ById& BY_ID() {
  // Holds pointers into MODULES, which is why MODULES must not be rebuilt or resized. order_ keeps
  // catalog order for in_order, and index_ serves find.
  static const ById by_id = [] {
    ById b;
    for (const auto& m : MODULES()) {
      b.order_.push_back(&m);
      b.index_.emplace(m.id(), &m);
    }
    return b;
  }();
  return by_id;
}

// Returns null when the id is absent, rather than raising.
const Module* ById::find(std::string_view id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

const Module& ById::at(std::string_view id) const {
  const Module* m = find(id);
  // A missing id raises KeyError whose message is the id's repr, as a Python dict would.
  if (m == nullptr) throw py::KeyError(py::repr_str(std::string(id)));
  return *m;
}

// ---- Look-ups -----------------------------------------------------------------------------------------------------

const Module* module_for_tag(const std::string& tag) {
  // The first module in catalog order that owns the exact tag wins. Comparison is case-sensitive,
  // so "Design" finds nothing while "design" gives app.
  for (const auto& m : MODULES()) {
    for (const auto& t : m.tags()) {
      if (t == tag) return &m;
    }
  }
  return nullptr;
}

const Module* module_for_path(const std::string& path) {
  for (const auto& m : MODULES()) {
    for (const auto& prefix : m.path_prefixes()) {
      // A prefix matches the path itself or the path continued by '/'. So "/workers" and
      // "/workers/3" match "/workers", but "/workersx" does not.
      if (path == prefix) return &m;
      if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
        return &m;
      }
    }
  }
  return nullptr;
}

std::optional<std::string> module_for_project(const std::optional<std::string>& project_type,
                                              const std::optional<std::string>& framework) {
  // The framework is tried before the project type; each is lowered before comparing, and absent
  // or empty values are skipped. Framework "React" with type "ios" gives "web", while framework
  // "vue" with type "ios" falls through to "app".
  for (const auto* value : {&framework, &project_type}) {
    if (!*value || (*value)->empty()) continue;
    const std::string lowered = py::lower(**value);
    if (lowered.empty()) continue;
    for (const auto& m : MODULES()) {
      for (const auto& t : m.project_types()) {
        if (t == lowered) return m.id();
      }
    }
  }
  // When neither value matches any module's project types, the result is nullopt.
  return std::nullopt;
}

// Only the five display fields, the same shape the sdk's as_dict gives for a record.
Json as_dict(const Module& m) {
  Json j = Json::object();
  j["id"] = m.id();
  j["label"] = m.label();
  j["icon"] = m.icon();
  j["summary"] = m.summary();
  j["scope"] = m.scope();
  return j;
}

}  // namespace core::assistant::modules
