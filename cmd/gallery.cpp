// `qov gallery`: the public gallery of apps built with Qov: browse it, submit one's own app, see its totals.
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/lines.h"
#include "cmd/loose.h"
#include "internal/api/client.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace gallery_cmd {

// A missing or non-numeric member counts as 0. The callers print it with %.0f, so 12.0 shows as
// 12.
double numberOr0(const Json& obj, std::string_view key) { return loose::number(obj, key).value_or(0); }

Status list(Command& c, const Args&) {
  // The limit of 50 always starts the query, so each filter is appended with '&' and
  // query-escaped.
  std::string path = "gallery?limit=50";
  if (std::string v = c.GetString("category"); !v.empty()) path += "&category=" + api::QueryEscape(v);
  if (std::string v = c.GetString("platform"); !v.empty()) path += "&platform=" + api::QueryEscape(v);
  auto answer = api::Get(path);
  if (!answer) return Error::wrap("failed to fetch gallery: %w", answer.error());
  const Json& raw = loose::member(*answer, "items");
  // A missing, non-array or empty items member prints one line and succeeds.
  if (!raw.is_array() || raw.empty()) {
    go::Printf("\n  No gallery items found.\n\n");
    return {};
  }
  go::TabWriter w;
  w.Write("  NAME\tPLATFORM\tCATEGORY\tLIKES\tBY\n");
  w.Write("  ────\t────────\t────────\t─────\t──\n");
  for (const Json& item : loose::objects(*answer, "items")) {
    const Json& by = loose::member(item, "display_name");
    // An absent, non-string or empty display_name shows as "-" in the BY column.
    const std::string who = by.is_string() && !by.get<std::string>().empty() ? by.get<std::string>() : "-";
    // A member that is not a string gives an empty cell rather than failing the row.
    auto text = [&](const char* k) {
      const Json& v = loose::member(item, k);
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    // The platform is uppercased for the table, so "ios" shows as "IOS".
    w.Write(go::Sprintf("  %s\t%s\t%s\t%.0f\t%s\n", text("app_name"), py::upper(text("platform")), text("category"),
                        numberOr0(item, "likes_count"), who));
  }
  go::Printf("\n%s\n", w.Flush());
  return {};
}

// Asks five questions in a fixed order on standard input. An empty name or description stops the
// command before anything is posted.
Status submit(Command&, const Args&) {
  go::Printf("\n  App Name: ");
  const std::string name = readTrimmedLine();
  if (name.empty()) return Error("app name is required");
  go::Printf("  Description: ");
  const std::string description = readTrimmedLine();
  if (description.empty()) return Error("description is required");
  go::Printf("  App Store URL (optional, press Enter to skip): ");
  const std::string url = readTrimmedLine();
  go::Printf("  Category (productivity/social/health/education/entertainment/utility/other): ");
  std::string category = readTrimmedLine();
  // Blank answers fall back to other and ios. The answers are sent as typed, without comparing
  // them to the choices in the prompt.
  if (category.empty()) category = "other";
  go::Printf("  Platform (ios/android/macos/windows/web/game/cross-platform): ");
  std::string platform = readTrimmedLine();
  if (platform.empty()) platform = "ios";
  Json body = {{"app_name", name}, {"description", description}, {"category", category}, {"platform", platform}};
  // The store address is sent only when one was typed.
  if (!url.empty()) body["app_store_url"] = url;
  auto answer = api::Post("gallery/submit", body);
  if (!answer) return Error::wrap("failed to submit: %w", answer.error());
  go::Printf("\n  Submitted! Your app is pending approval.\n");
  const Json& id = loose::member(*answer, "id");
  // The ID line appears only for a non-empty string id.
  if (id.is_string() && !id.get<std::string>().empty()) go::Printf("  ID: %s\n", id.get<std::string>());
  go::Printf("\n");
  return {};
}

Status stats(Command&, const Args&) {
  auto answer = api::Get("gallery/stats");
  if (!answer) return Error::wrap("failed to fetch stats: %w", answer.error());
  go::Printf("\n  Total Apps:  %.0f\n", numberOr0(*answer, "total_items"));
  go::Printf("  Total Likes: %.0f\n", numberOr0(*answer, "total_likes"));
  const Json& top = loose::member(*answer, "top_categories");
  // Top categories are shown only when the member is a non-empty object; a count that is not a
  // number prints as 0.
  if (top.is_object() && !top.empty()) {
    go::Printf("  Top Categories:\n");
    for (const auto& [category, n] : top.items()) {
      go::Printf("    - %s: %.0f\n", category, n.is_number() ? n.get<double>() : 0.0);
    }
  }
  go::Printf("\n");
  return {};
}

}  // namespace gallery_cmd

void addGalleryCommands(Command& root) {
  Command& gallery = root.add({.use = "gallery", .short_help = "Browse and submit to the Qov App Gallery"});
  gallery.add({.use = "list",
               .short_help = "List approved gallery items",
               .flags = {flags::String("category", "Filter by category").Short("c"),
                         flags::String("platform", "Filter by platform (ios/android/macos/windows/web/game)")
                             .Short("p")},
               .run = gallery_cmd::list});
  gallery.add({.use = "submit", .short_help = "Submit your app to the gallery (interactive)", .run = gallery_cmd::submit});
  gallery.add({.use = "stats", .short_help = "Show gallery statistics", .run = gallery_cmd::stats});
}

}  // namespace qov::cmd
