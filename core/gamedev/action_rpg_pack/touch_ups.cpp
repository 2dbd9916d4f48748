// Paid touch-ups of a finished game's art folder: the sheets an older kit did not make, and the weapon repainted.
#include "core/gamedev/action_rpg_pack/paint.h"
#include "core/gamedev/rig_parts/rig_parts.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

namespace {

namespace fs = std::filesystem;
namespace images = core::tools::ai_image_providers;

// Whether `dir` holds a file whose name starts with `prefix` and ends in ".png" (a missing folder holds none).
bool holds_png(const fs::path& dir, const std::string& prefix) {
  // Iterating with an error code means a missing or unreadable folder ends the loop and returns
  // false instead of throwing; an error partway through the listing also stops the search.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test requires at least the prefix plus ".png": with "r_", the name "r_.png" (6
    // characters) passes, and with an empty prefix any name ending in ".png" counts.
    if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".png")) return true;
  }
  return false;
}

// Any error while checking counts as "not a file" rather than an exception.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

Json upgrade_art(const sdk::ModuleContext& ctx, const fs::path& dest, const Json& p, bool go_ahead,
                 const Json& canon) {
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  if (!go_ahead) throw py::PermissionError("upgrading art is paid \u2014 needs an explicit go-ahead");

  const fs::path raw = dest / "_raw";
  const fs::path side_dir = dest / "art_rig_side";
  const fs::path ui_dir = dest / "art_ui";
  // The side sheet is made only when art_rig_side holds no r_*.png yet and hero_parts.png exists
  // to be edited.
  const bool make_side = !holds_png(side_dir, "r_") && is_file(raw / "hero_parts.png");
  // The UI sheet is made only when art_ui holds no .png file at all.
  const bool make_ui = !holds_png(ui_dir, "");
  // What the calls' results are written into, and the texts they need, are made sure of before paying.
  if (make_ui) paint::require_folder(raw);
  // Fetching the recipe text here means a store or lookup failure raises before anything is paid
  // for.
  const std::string side_text = make_side ? __getattr__("_SIDE") : "";
  const std::string ui_text = make_ui ? paint::ui_text(paint::palette_of(canon), canon) : "";

  // paint::take records each paid answer in `steps`, so a later failure can report what was
  // already spent.
  paint::Steps steps;
  try {
    if (make_side) {
      fs::create_directories(side_dir);
      const auto r = images::gpt_image_edit(ctx, paint::read(raw / "hero_parts.png"), side_text,
                                            paint::options(paint::kSunburst, "1536x1024", "high"));
      const std::string sheet = paint::take(r, "side: ", "hero_parts_side", steps);
      paint::write(raw / "hero_parts_side.png", sheet);
      for (const auto& [name, png] : rig_parts::split(sheet, rig_parts::HUMANOID(), false)) {
        paint::write(side_dir / ("r_" + name + ".png"), png);
      }
    }
    if (make_ui) {
      fs::create_directories(ui_dir);
      const auto r = images::gpt_image_generate(ctx, ui_text, paint::options(paint::kSunburst, "1536x1024", "high"));
      const std::string sheet = paint::take(r, "ui: ", "ui", steps);
      paint::write(raw / "ui_sheet.png", sheet);
      for (const auto& [name, png] : rig_parts::split(sheet, UI_ORDER(), true)) {
        paint::write(ui_dir / (name + ".png"), png);
      }
    }
  } catch (const std::exception& e) {
    throw PaidStepFailed(e.what(), steps.cost_log());
  }
  // When neither sheet is needed, no call is made and the cost log of the empty steps is returned.
  return steps.cost_log();
}

Json repaint_weapon(const sdk::ModuleContext& ctx, const fs::path& dest, const Json& p, bool go_ahead) {
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  if (!go_ahead) throw py::PermissionError("repainting the weapon is paid \u2014 needs an explicit go-ahead");
  // A plan with no "items" object, or one without "blade", raises the same KeyError('blade').
  const Json* items = p.contains("items") && p["items"].is_object() ? &p["items"] : nullptr;
  if (items == nullptr || !items->contains("blade")) throw py::KeyError("'blade'");
  const Json& blade = (*items)["blade"];
  if (!blade.is_array() || blade.size() != 4) {
    throw py::ValueError("the plan's blade does not hold prompt, model, size and quality");
  }
  // The model id is built from blade[1] and must be listed in images::MODELS: "x" would give
  // "gpt-image-2.5-x", which is refused with ValueError before any payment.
  const std::string model = "gpt-image-2.5-" + py::str(blade[1]);
  if (!images::MODELS().contains(model)) throw py::ValueError("unknown image model " + py::repr_str(model));
  // Both target folders are checked before the paid call, so a missing folder costs nothing.
  paint::require_folder(dest / "_raw");
  paint::require_folder(dest / "art_rig");

  paint::Steps steps;
  try {
    const auto r = images::gpt_image_generate(ctx, py::str(blade[0]),
                                              paint::options(model, py::str(blade[2]), py::str(blade[3])));
    const std::string png = paint::take(r, "", "blade", steps);
    paint::write(dest / "_raw" / "blade.png", png);
    // _raw keeps the answer exactly as returned, and only the art_rig copy goes through _trim.
    paint::write(dest / "art_rig" / "blade.png", _trim(png, 43));
  } catch (const std::exception& e) {
    throw PaidStepFailed(e.what(), steps.cost_log());
  }
  // Only the total cost goes back to the caller, not the whole cost log.
  return Json{{"usd", steps.cost_log()["usd"]}};
}

}  // namespace core::gamedev::action_rpg_pack
