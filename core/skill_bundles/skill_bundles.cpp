/*
 * Holds the fixed pack table and turns a task's project type, framework and agent role into a
 * ranked, capped list of packs, then into a text block. active_packs_for walks PACKS, keeps packs
 * whose three lists each pass _matches, orders them by specificity and slices to the limit.
 * format_packs_for_prompt renders whatever list it is given and never reads the table itself.
 * record_of names each field once, and to_json and from_json both go through it, so packs convert
 * to and from JSON under the same keys; PACKS and the Record are function-local statics built on
 * first use.
 */
#include "core/skill_bundles/skill_bundles.h"

#include <algorithm>

#include "lib/py/str.h"
#include "sdk/record.h"

namespace core::skill_bundles {

// The fields are listed in struct order; the pointer argument carries no value and only selects
// this overload for SkillPack.
const sdk::Record<SkillPack>& record_of(const SkillPack*) {
  static const sdk::Record<SkillPack> r("SkillPack", {sdk::field("id", &SkillPack::id),
                                                      sdk::field("name", &SkillPack::name),
                                                      sdk::field("one_liner", &SkillPack::one_liner),
                                                      sdk::field("project_types", &SkillPack::project_types),
                                                      sdk::field("frameworks", &SkillPack::frameworks),
                                                      sdk::field("roles", &SkillPack::roles),
                                                      sdk::field("suggested_tools", &SkillPack::suggested_tools),
                                                      sdk::field("template_snippet", &SkillPack::template_snippet),
                                                      sdk::field("template_filename", &SkillPack::template_filename)});
  return r;
}

void to_json(Json& j, const SkillPack& p) { j = sdk::record_to_json(p); }
// Reads a pack back through the same Record that to_json writes with, so both directions use
// identical keys.
void from_json(const Json& j, SkillPack& p) { sdk::record_from_json(j, p, "packs"); }

// Each template ends with a line break; only its first 18 lines reach the block.
const std::vector<SkillPack>& PACKS() {
  // Each entry fills the fields in declaration order: id, name, one_liner, project_types,
  // frameworks, roles, suggested_tools, template_snippet, template_filename. An empty brace list
  // makes that constraint match any value and lowers the pack's specificity, and an empty
  // suggested_tools list drops the tools line from the block. Position in this table decides
  // ranking ties, since active_packs_for sorts stably.
  static const std::vector<SkillPack> packs = {
      SkillPack{
          "ios_subscription",
          "iOS Subscription Setup (RevenueCat + StoreKit)",
          R"QOV(Use RevenueCat with a keychain-backed device ID (never identifierForVendor — reinstall resets premium to free), 3-day StoreKit intro offer, paywall with Terms+Privacy. Server-side idempotent credit ledger keyed by (origTxId, periodIndex), NOT UserDefaults flags.)QOV",
          {"ios"},
          {"swiftui"},
          {"ios_developer", "architect"},
          {"revenuecat_setup", "appstore_connect", "stripe_setup"},
          R"QOV(import RevenueCat

@MainActor
final class SubscriptionManager: ObservableObject {
    static let shared = SubscriptionManager()
    @Published var isPremium = false
    @Published var packages: [Package] = []

    private init() {}

    /// deviceId MUST be the keychain-backed UUID, never identifierForVendor.
    /// (see feedback note).
    func configure(apiKey: String, deviceId: String) {
        Purchases.configure(withAPIKey: apiKey, appUserID: deviceId)
        Task { await refreshEntitlement() }
    }

    func refreshEntitlement() async {
        let info = try? await Purchases.shared.customerInfo()
        isPremium = info?.entitlements["pro"]?.isActive == true
    }
}
)QOV",
          "Services/SubscriptionManager.swift",
      },
      SkillPack{
          "ios_paywall",
          "iOS Paywall (3.1.2(c) compliant)",
          R"QOV(EVERY paywall surface needs Terms of Use + Privacy Policy links (Apple 3.1.2(c)). Terms URL: Apple stdeula (https://www.apple.com/legal/internet-services/itunes/dev/stdeula/). Show packages from RevenueCat, never hardcode prices.)QOV",
          {"ios"},
          {"swiftui"},
          {"ios_developer", "mobile_designer"},
          {},
          R"QOV(import SwiftUI

struct PaywallView: View {
    @ObservedObject var subs = SubscriptionManager.shared

    var body: some View {
        VStack(spacing: 20) {
            // Feature bullets and pricing tiles come from subs.packages.
            // A pricing tile shows package.storeProduct.localizedPriceString,
            // never a hard-coded price string.

            // Apple guideline 3.1.2(c) REQUIRES both links, visible on EVERY
            // paywall surface, and not just in Settings.
            HStack(spacing: 14) {
                Link("Terms of Use", destination: URL(string: "https://www.apple.com/legal/internet-services/itunes/dev/stdeula/")!)
                Link("Privacy Policy", destination: URL(string: "https://example.com/privacy")!)
            }
            .font(.footnote)
        }
    }
}
)QOV",
          "Views/PaywallView.swift",
      },
      SkillPack{
          "ios_apple_review",
          "iOS Apple Review Compliance",
          R"QOV(Set ITSAppUsesNonExemptEncryption=false in Info.plist or build sticks in MISSING_EXPORT_COMPLIANCE for hours. ITMS-90626: never put 'siri' in IntentDescription literals — use 'voice control' instead. Every permission needs a purpose string (NSCameraUsageDescription etc.).)QOV",
          {"ios"},
          {},
          {"ios_developer", "devops"},
          {"app_release_audit", "appstore_connect"},
          R"QOV(# XcodeGen project.yml: declare these up front
settings:
  base:
    INFOPLIST_KEY_ITSAppUsesNonExemptEncryption: false
    INFOPLIST_KEY_NSCameraUsageDescription: "..."
    INFOPLIST_KEY_NSLocationWhenInUseUsageDescription: "..."
    INFOPLIST_KEY_NSMicrophoneUsageDescription: "..."

# App Intents: replace 'Siri' in the literals with 'voice control' or similar.
@available(iOS 16.0, *)
struct OpenJournalIntent: AppIntent {
    static var title: LocalizedStringResource = "Open Journal"
    static var description = IntentDescription(
        "Open the journal via voice control.")  // NOT 'via Siri'
}
)QOV",
          "project.yml or Info.plist",
      },
      SkillPack{
          "supabase_backend",
          "Supabase Backend Patterns",
          R"QOV(Storage path → use lowercased UUID, RLS compares against lowercase auth.uid()::text (case-sensitive). RLS enabled on every public table. FKs declared from day 1 (orphan rows are far harder to clean up later).)QOV",
          {"ios", "web"},
          {},
          {"ios_developer", "backend_developer", "database_developer", "database_engineer"},
          {"supabase_admin", "db_auto_setup"},
          R"QOV(CREATE TABLE IF NOT EXISTS public.profiles (
  id uuid PRIMARY KEY REFERENCES auth.users(id) ON DELETE CASCADE,
  email text,
  created_at timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE public.profiles ENABLE ROW LEVEL SECURITY;
CREATE POLICY "profiles_self_read" ON public.profiles
  FOR SELECT USING (auth.uid() = id);

-- For iOS: ALWAYS lowercase the UUID when writing to storage:
--   let safeId = UUID().uuidString.lowercased()
--   path = "\(safeId)/avatar.jpg"
-- Otherwise, RLS compares the upper-case UUID against the
-- lower-case auth.uid()::text and silently denies the write.
)QOV",
          "supabase/001_schema.sql",
      },
      SkillPack{
          "app_analytics",
          "App Analytics — 7-table standard",
          R"QOV(Every app gets the same 7 tables (events, crashes, sessions, subscriptions, credits, paywall_events, feedback) with an app-specific prefix (vx_/pt_/ll_/...). Use the `db_auto_setup` tool to provision in one shot.)QOV",
          {"ios", "web"},
          {},
          {"ios_developer", "backend_developer", "architect"},
          {"db_auto_setup", "supabase_admin"},
          R"QOV(// AnalyticsService: fire-and-forget client for the 7-table standard.
// Standard event names: app_launch, onboarding_completed, paywall_shown,
//   paywall_dismissed, subscription_started, subscription_renewed,
//   subscription_cancelled, credit_consumed, crash.
// Run `db_auto_setup` first to create the matching tables:
//   POST /intelligence/tools/db_auto_setup
//   {"prefix": "xx_"}
final class AnalyticsService {
    static let shared = AnalyticsService()
    private let prefix = "xx_"  // chosen per app.

    func logEvent(_ name: String, props: [String: Any] = [:]) {
        Task.detached {
            // POST to /rest/v1/\(self.prefix)analytics_events
        }
    }
}
)QOV",
          "Services/AnalyticsService.swift",
      },
      SkillPack{
          "nextjs_landing",
          "Next.js Landing Page Patterns",
          R"QOV(Standard layout: app/layout.tsx + app/page.tsx, sections as components/HeroSection, FeaturesSection, ContactSection, Footer, Navbar. Resend for email signup. Vercel deploy. globals.css + Tailwind.)QOV",
          {"web"},
          {"nextjs"},
          {"frontend_developer", "fullstack_developer"},
          {},
          R"QOV(import HeroSection from "@/components/HeroSection";
import FeaturesSection from "@/components/FeaturesSection";
import ContactSection from "@/components/ContactSection";
import Footer from "@/components/Footer";
import Navbar from "@/components/Navbar";

export default function Home() {
  return (
    <main id="page-top">
      <Navbar />
      <HeroSection />
      <FeaturesSection />
      <ContactSection />
      <Footer />
    </main>
  );
}
)QOV",
          "app/page.tsx",
      },
  };
  // Returned by reference to the static, which lives to program end and is not modified after
  // construction.
  return packs;
}

// Counts constraints, not their sizes: ios_subscription has all three lists set and scores 3,
// ios_apple_review leaves frameworks empty and scores 2, and a list of two project types still
// counts once.
int specificity(const SkillPack& pack) {
  return (pack.project_types.empty() ? 0 : 1) + (pack.frameworks.empty() ? 0 : 1) + (pack.roles.empty() ? 0 : 1);
}

bool _matches(const std::vector<std::string>& values, const std::optional<std::string>& target) {
  // An empty list passes even when the target is absent.
  if (values.empty()) return true;
  // With a non-empty list, an absent target and an empty string both fail.
  if (!target || target->empty()) return false;
  // Comparison is exact and case-sensitive, so frameworks {"swiftui"} rejects "SwiftUI".
  return std::find(values.begin(), values.end(), *target) != values.end();
}

std::vector<SkillPack> active_packs_for(const std::optional<std::string>& project_type,
                                        const std::optional<std::string>& framework,
                                        const std::optional<std::string>& agent_role, int64_t limit) {
  // Matching packs are copied out of the table, so the caller owns the result and it can be
  // resized below.
  std::vector<SkillPack> kept;
  for (const auto& pack : PACKS()) {
    if (_matches(pack.project_types, project_type) && _matches(pack.frameworks, framework) &&
        _matches(pack.roles, agent_role)) {
      kept.push_back(pack);
    }
  }
  // Stable, so equal specificity keeps table order. Tracing ios, swiftui, ios_developer:
  // nextjs_landing fails on project type; ios_subscription and ios_paywall score 3,
  // ios_apple_review, supabase_backend and app_analytics score 2, and the default limit 4 then
  // drops app_analytics.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SkillPack& a, const SkillPack& b) { return specificity(a) > specificity(b); });
  // kept[:limit]
  const auto n = static_cast<int64_t>(kept.size());
  // Clamps like a slice stop into [0, n]: with n = 5, limit 10 keeps 5, limit 0 keeps none, limit
  // -2 keeps 3 and limit -9 keeps none.
  int64_t stop = limit < 0 ? std::max<int64_t>(0, n + limit) : std::min(limit, n);
  kept.resize(static_cast<size_t>(stop));
  return kept;
}

std::string format_packs_for_prompt(const std::vector<SkillPack>& packs, int64_t max_chars) {
  // No packs gives an empty string rather than a header with nothing under it.
  if (packs.empty()) return "";
  std::vector<std::string> lines = {
      "[Skill Packs]",
      "Curated knowledge bundles for this project. Each is a TL;DR + a template you can use as a structural "
      "starting point + tools to consider.",
      ""};
  for (const auto& pack : packs) {
    // Each pack opens with its name between two runs of three rule characters; the id never
    // appears in the block.
    lines.push_back("\u2501\u2501\u2501 " + pack.name + " \u2501\u2501\u2501");
    lines.push_back("TL;DR: " + pack.one_liner);
    if (!pack.suggested_tools.empty()) lines.push_back("Tools to consider: " + py::join(", ", pack.suggested_tools));
    if (!pack.template_snippet.empty()) {
      // A pack with a snippet but no filename is labelled "template".
      lines.push_back("Reference template (" +
                      (pack.template_filename.empty() ? std::string("template") : pack.template_filename) + "):");
      // Splitting on line breaks leaves no empty last line for the snippet's closing break; lines
      // past 18 are dropped and each kept line is indented by two spaces.
      auto snippet = py::splitlines(pack.template_snippet);
      if (snippet.size() > 18) snippet.resize(18);
      for (const auto& line : snippet) lines.push_back("  " + line);
    }
    // Blank line separating packs; the last one is removed by the rstrip below.
    lines.push_back("");
  }
  // Joining with newlines and stripping the end leaves the text ending on the last pack's final
  // line with no trailing break.
  std::string result = py::rstrip(py::join("\n", lines));
  // Length and cut both use the py helpers, so max_chars is counted in the same units on both
  // sides.
  if (static_cast<int64_t>(py::len(result)) > max_chars) {
    std::string cut = py::slice(result, std::nullopt, max_chars);
    // Backing up to the last line break keeps only whole lines; when the cut holds no break, as
    // when max_chars is shorter than the header line, the partial line stays.
    auto last_break = cut.rfind('\n');
    if (last_break != std::string::npos) cut.resize(last_break);
    // The marker is added after the cut, so the result can run up to 16 characters past max_chars;
    // max_chars 0 yields just the marker.
    result = cut + "\n... (truncated)";
  }
  return result;
}

}  // namespace core::skill_bundles
