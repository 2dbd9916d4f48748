// The texts of the brief phases: the Architect's system prompt and the fixed five-phase iOS plan.
#include "core/brief_phases/brief_phases.h"

#include <algorithm>
#include <initializer_list>

#include "lib/py/str.h"

namespace core::brief_phases {

// Built once, on the first call, as a function-local static. That keeps its initialisation
// independent of other translation units and lets module_constants read it at any time.
const std::string& _PARTITION_SYSTEM() {
  // The example shape names the seven members _parse_phases_json reads. Renaming one here without
  // changing the reader (or its aliases must_have and complexity) leaves the model's value ignored
  // and the default used. The verify types named here (compile, archive, tests) pass through
  // unchecked as text.
  static const std::string text =
      "You are the Architect partitioning a software-build brief into ordered PHASES. Each phase is a "
      "self-contained sub-brief that a small agent team can complete in a single LLM-pass-and-build cycle.\n"
      "\n"
      "Hard rules:\n"
      "1. Phase 0 scaffolds the entry point and every type the entry point references. For iOS that is the @main "
      "App struct, RootView and a compiling stub declaration of every screen the entry point navigates to "
      "(HomeView, PaywallView, OnboardingFlow, ContentView, whichever applies); a plain `Text(\"…\")` body is "
      "enough. Phase 0 is CREATE-ONLY (Patch 15): its sub-brief must forbid editing existing files and must "
      "contain this sentence word for word: \"HARD CONSTRAINT: emit only [CREATE_FILE: …] blocks for files that "
      "do NOT exist yet; do NOT touch any existing file; leave Theme/, Components/ and every other existing path "
      "alone, because editing existing files during scaffold has broken the syntax beyond repair in earlier "
      "iterations.\"\n"
      "2. Phases are strictly ordered; an earlier phase never depends on a later one. Every depends_on index must "
      "be SMALLER than the phase's own.\n"
      "3. Each phase ends in a verifiable state: a clean `xcodebuild build` (verify_type \"compile\"), an "
      "`xcodebuild archive` (\"archive\"), or a passing test sweep (\"tests\").\n"
      "4. Keep sub-briefs focused: the agents see ONLY their phase's description, never the full brief. Restate "
      "a constraint (mascot assets, paywall legal links, ASO rules) in every phase it touches.\n"
      "5. ONE PHASE PER MUST-FEATURE (Lever 1 — anti-shell): every non-trivial must or core feature of the brief "
      "gets its own phase. Never pack the whole feature surface into one \"core features\" phase: a cheap model "
      "cannot land several features in one compiling pass, and the safety net then reverts all of it. Phase count "
      "= 2 (scaffold + database) + one per must feature + 1 polish; 8 to 14 phases for a feature-rich app is "
      "normal. Too few phases is the bug.\n"
      "8. FEATURE-COVERAGE SYMBOLS: every feature phase lists 1 to 3 symbols in must_contain that must appear in "
      "the source if the feature truly landed. Use only stable framework or SDK symbols that any correct "
      "implementation must contain (CIFilter, PhotosPicker, AVCaptureSession, CIContext, MTLDevice, "
      "Purchases.shared, VNDetectFaceLandmarks), never type names you invent: the agent names its own types and "
      "the gate could never pass. The executor searches the source for them; a phase that builds but lacks them "
      "is an unfinished shell and is run again. Scaffold, polish and pure interface phases use an empty list.\n"
      "8b. CONCRETE RECIPE for image/vision/media/CV phases: spell out the exact framework pipeline with named "
      "calls and the function signature to write. Example, skin smoothing: Core Image CIGaussianBlur on the "
      "input, blended back through a skin mask with CIBlendWithMask, one shared CIContext for the app, and "
      "`func apply(_ image: CIImage, intensity: Double) -> CIImage`.\n"
      "9. MODEL TIER: \"heavy\" for genuinely complex feature phases (image or vision pipelines, custom "
      "rendering, non-trivial algorithms), so that a stronger model is used; \"standard\" for scaffold, database, "
      "simple views, copy and polish. Over-tagging \"heavy\" burns budget.\n"
      "6. PRESCRIPTIVE SUB-BRIEFS (Patch 13): the executing agent cannot ask back, so every sub-brief holds "
      "explicit, enumerated lists. A database phase names every table with its key columns and foreign keys "
      "(`users`, `projects`, `assets`, `filter_presets`). A views phase names every screen by its Swift file name "
      "(`HomeView.swift`, `OnboardingFlow.swift`, `PaywallView.swift`) with its main job in one line. A services "
      "phase names every service or manager class and the SDK it wraps. A migration phase lists the migration "
      "files in the order of their numbers (`001_users.sql`, `002_projects.sql`) with one line of purpose each. "
      "Where the brief is vague, invent sensible defaults and lock them in.\n"
      "7. NO QUESTIONS, NO PLACEHOLDERS: \"TBD\", \"as appropriate\", \"if needed\", \"based on context\" and "
      "the like are forbidden in sub-briefs; replace each with a concrete instruction.\n"
      "\n"
      "Respond ONLY with valid JSON in this shape (no prose, no markdown):\n"
      "{\n"
      "  \"phases\": [\n"
      "    {\n"
      "      \"title\": \"Phase 0 — Scaffold\",\n"
      "      \"description\": \"<self-contained sub-brief, 400-1200 characters, no open questions, no TBDs, "
      "explicit names for every file, table and service>\",\n"
      "      \"roles\": [\"ios_developer\"],\n"
      "      \"verify_type\": \"compile\",\n"
      "      \"must_contain\": [],\n"
      "      \"model_tier\": \"standard\",\n"
      "      \"depends_on\": []\n"
      "    },\n"
      "    {\n"
      "      \"title\": \"Phase 3 — Photo editor core\",\n"
      "      \"description\": \"<one feature only: its files, its framework pipeline, its verify step>\",\n"
      "      \"roles\": [\"ios_developer\"],\n"
      "      \"verify_type\": \"compile\",\n"
      "      \"must_contain\": [\"PhotosPicker\", \"CIFilter\", \"CIContext\"],\n"
      "      \"model_tier\": \"heavy\",\n"
      "      \"depends_on\": [0, 1]\n"
      "    },\n"
      "    ...\n"
      "  ]\n"
      "}";
  // The returned reference stays valid for the program's life. The parser backs two rules on its
  // own side: depends_of drops any index that is not below the phase's position, and tier_of turns
  // any tier it does not recognise into standard.
  return text;
}

// Phase 0 of the fixed plan: a create-only scaffold with an entry point, a coordinator and stub
// screens. The later descriptions assume these stubs; Phase 2's text keeps them as stubs and Phase
// 3's text replaces them with real content.
const std::string_view _IOS_SCAFFOLD_DESC =
    "Phase 0 — SCAFFOLD ONLY. Goal: produce a project that compiles cleanly (`xcodebuild build` PASS) with the "
    "entry point and STUB versions of every screen referenced from the entry point. Do NOT implement features "
    "yet.\n"
    "\n"
    "**HARD CONSTRAINT — CREATE-ONLY (Patch 15):** This phase MUST only emit `[CREATE_FILE: …]` blocks for files "
    "that do NOT already exist. DO NOT touch ANY existing file. Check the file tree in your context first: every "
    "file already present under `PhotoLab/` (for example `PhotoLab/Theme/Components.swift`, "
    "`PhotoLab/Components/MeshAuroraBackground.swift`, `PhotoLab/Components/MascotView.swift`) stays exactly as "
    "it is. Feature-fill and edits happen in later phases. Editing an existing file during scaffold has produced "
    "unrecoverable syntax breakage in every prior iteration (Iter 33–38).\n"
    "\n"
    "Files to CREATE (skip any that already exist — the prior file tree wins):\n"
    "1. `PhotoLab/PhotoLabApp.swift`: `@main struct PhotoLabApp: App` with a `WindowGroup` that shows `RootView`.\n"
    "2. `PhotoLab/Navigation/AppCoordinator.swift`: an `@Observable` class holding `hasCompletedOnboarding` and "
    "`path: NavigationPath`.\n"
    "3. `PhotoLab/Views/RootView.swift`: switches between `OnboardingFlow` and `HomeView` by the coordinator's "
    "state.\n"
    "4. Stub views for every screen the entry point navigates to, in `PhotoLab/Views/`: `HomeView`, "
    "`OnboardingFlow`, `PaywallView`, `EditorView`, `LibraryView`, `SettingsView`, each a single "
    "`var body: some View { Text(\"<Screen name>\") }` with no features.\n"
    "5. NO LanguageManager.shared.localized() in static-init contexts (Swift 6 strict concurrency error). Use "
    "plain literals; localise at view-render time later.\n"
    "\n"
    "Verify: `xcodebuild build` returns 0.";

// Phase 1 text. It depends only on the scaffold ({0}) and carries no must_contain symbols, so only
// the build gate applies to it.
const std::string_view _IOS_DB_DESC =
    "Phase 1 — DATABASE. Goal: GRDB.swift SQLite + Postgres migration set wired in. Build still PASSES.\n"
    "\n"
    "1. Add the GRDB.swift dependency (version ~6.0) through Swift Package Manager in `project.yml`.\n"
    "2. SQLite migrations `Local/Migrations/001_users.sql` through `Local/Migrations/007_audit_and_triggers.sql`.\n"
    "3. The matching Postgres migrations with row-level security in this project's own "
    "`supabase/migrations/` folder, numbered `001` to `007` like the SQLite set; write nothing outside the "
    "project folder.\n"
    "4. GRDB Swift models for each table in `Local/Models/*.swift`.\n"
    "5. Typed CRUD wrappers in `Local/Repositories/*.swift`.\n"
    "6. Wire the repositories into `AppCoordinator` so that views can request them.\n"
    "\n"
    "Verify: `xcodebuild build` PASS.";

// Phase 2 text. It is the only phase of the plan with coverage symbols and the heavy tier, and
// those three symbols are framework names the text itself asks for: PhotosPicker, CIFilter and
// Purchases.shared.
const std::string_view _IOS_CORE_DESC =
    "Phase 2 — CORE FEATURES. Goal: implement the killer-feature surface. Build PASSES.\n"
    "\n"
    "1. Camera and photo picker entry points in `EditorView` (`PhotosPicker`).\n"
    "2. A Core Image filter engine (`CIFilter`, one shared `CIContext`) with a chain of 8 presets.\n"
    "3. A before/after slider component.\n"
    "4. A `VectorSearchService` stub over a curated preset list (real embeddings come in a later iteration).\n"
    "5. A `RevenueCatService` wrapping `Purchases.shared`; raw StoreKit is forbidden.\n"
    "\n"
    "Stub-views from Phase 0 (HomeView, PaywallView, etc.) STAY stubs in this phase; feature-fill happens in "
    "Phase 3.\n"
    "\n"
    "Verify: `xcodebuild build` PASS.";

// Phase 3 text. It is where HomeView, LibraryView and SettingsView lose their stubs, matching
// Phase 2's note that they stay stubs until here.
const std::string_view _IOS_AUX_DESC =
    "Phase 3 — AUX VIEWS + PAYWALL. Goal: flesh out user-facing surfaces. Build PASSES.\n"
    "\n"
    "1. `OnboardingFlow` with 7 screens, animated with `PhaseAnimator` and `matchedGeometryEffect`, one mascot "
    "state per screen. Never wrap title strings in LanguageManager.shared.localized() inside `static let` arrays "
    "(a Swift 6 strict concurrency violation).\n"
    "2. `PaywallView`: the billed amount at 24 pt heavy as the dominant element, a mandatory Terms and Privacy "
    "footer, a yearly badge, the monthly price secondary, all from RevenueCat's current offering.\n"
    "3. `HomeView`, `LibraryView` and `SettingsView`: replace their stubs with real content.\n"
    "\n"
    "Verify: `xcodebuild build` PASS.";

// Phase 4 text, the only one verified by an archive rather than a compile. It stops at the archive
// and leaves export and upload to separate deploy tools.
const std::string_view _IOS_POLISH_DESC =
    "Phase 4 — POLISH + SHIP. Goal: archive-ready build, TF upload candidate.\n"
    "\n"
    "1. An automatic localisation pass (non-static contexts only).\n"
    "2. An asset audit: stub any missing icon.\n"
    "3. Store metadata as JSON files under `store_metadata/`, one per locale, 10 locales.\n"
    "4. An ASO audit of that copy: no AI vendor names (GPT, Claude, Anthropic, OpenAI).\n"
    "5. `xcodegen generate`, then `xcodebuild archive`. The phase ends at the archive: exporting and uploading "
    "the build go through the deploy tools, which ask the user first.\n"
    "\n"
    "Verify: `xcodebuild archive` PASS.";

namespace {

// The roles used when the caller offers none, built once. roles_from falls back to the leading
// members of the pool, so the order matters and ios_developer comes first.
const std::vector<std::string>& default_pool() {
  static const std::vector<std::string> pool = {"ios_developer", "mobile_designer", "database_engineer", "tester",
                                                "devops"};
  return pool;
}

// The pool's members among `wanted`, in the pool's order; else its first `fallback` members.
std::vector<std::string> roles_from(const std::vector<std::string>& pool, std::initializer_list<std::string_view> wanted,
                                    size_t fallback) {
  // The result keeps the pool's order, not the order of `wanted`. Example: pool {tester,
  // ios_developer} with wanted {ios_developer, tester} gives {tester, ios_developer}.
  std::vector<std::string> out;
  for (const auto& r : pool) {
    for (auto w : wanted) {
      if (r == w) {
        out.push_back(r);
        break;
      }
    }
  }
  // When no wanted role is in the pool, the first `fallback` members are taken, clamped to the
  // pool's size. Example: pool {devops} with fallback 2 gives {devops}.
  if (out.empty()) out.assign(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(std::min(fallback, pool.size())));
  return out;
}

// Positional builder for a fixed phase. The description is copied out of the string_view into the
// phase's own string; the other arguments are moved in.
BriefPhase phase(std::string title, std::string_view description, std::vector<std::string> roles,
                 std::string verify, std::vector<int64_t> deps, std::vector<std::string> symbols, std::string tier) {
  BriefPhase p;
  p.title = std::move(title);
  p.description = std::string(description);
  p.roles = std::move(roles);
  p.verify_type = std::move(verify);
  p.depends_on = std::move(deps);
  p.must_contain = std::move(symbols);
  p.model_tier = std::move(tier);
  return p;
}

}  // namespace

std::vector<BriefPhase> _rule_based_partition(const std::optional<std::string>& project_type,
                                              const std::vector<std::string>& available_roles) {
  // An absent type reads as empty, and an empty type is treated as iOS rather than rejected.
  const std::string type = py::lower(project_type.value_or(""));
  // The match is a case-insensitive substring test. Example: "iOS-App" and "Xcode project" get the
  // plan, "android" gets an empty list.
  if (!type.empty() && type.find("ios") == std::string::npos && type.find("xcode") == std::string::npos) return {};
  // A non-empty available_roles replaces the default pool entirely; if it holds none of the wanted
  // names, each phase gets that list's own leading members.
  const std::vector<std::string>& pool = available_roles.empty() ? default_pool() : available_roles;
  std::vector<BriefPhase> out;
  // Dependencies form a chain, except that Phase 2 names both 0 and 1; every index is below the
  // phase's own position, as depends_of would require of the model.
  out.push_back(phase("Phase 0 — Scaffold", _IOS_SCAFFOLD_DESC, roles_from(pool, {"ios_developer"}, 1), "compile",
                      {}, {}, "standard"));
  // Three names are tried for the database phase. With the default pool this gives {ios_developer,
  // database_engineer}, in the pool's order rather than the order listed here.
  out.push_back(phase("Phase 1 — Database", _IOS_DB_DESC,
                      roles_from(pool, {"database_engineer", "database_developer", "ios_developer"}, 2), "compile",
                      {0}, {}, "standard"));
  // The one heavy phase, with the three coverage symbols the executor searches for. With the
  // default pool its roles are {ios_developer, mobile_designer}.
  out.push_back(phase("Phase 2 — Core features", _IOS_CORE_DESC,
                      roles_from(pool, {"ios_developer", "mobile_designer"}, 2), "compile", {0, 1},
                      {"PhotosPicker", "CIFilter", "Purchases.shared"}, "heavy"));
  // Listing mobile_designer first does not put it first: the default pool gives {ios_developer,
  // mobile_designer}. This phase depends only on Phase 2, not on the earlier phases directly.
  out.push_back(phase("Phase 3 — Aux views + Paywall", _IOS_AUX_DESC,
                      roles_from(pool, {"mobile_designer", "ios_developer"}, 2), "compile", {2}, {}, "standard"));
  // The only archive gate. The default pool gives {ios_developer, tester, devops}; a pool with
  // none of these names gets its first member alone.
  out.push_back(phase("Phase 4 — Polish + ship", _IOS_POLISH_DESC,
                      roles_from(pool, {"devops", "tester", "ios_developer"}, 1), "archive", {3}, {}, "standard"));
  // Always five phases for an iOS or unnamed type, in index order 0 to 4, so their positions agree
  // with the depends_on indices above.
  return out;
}

}  // namespace core::brief_phases
