// Making the art: the image stages, then the trimmed sprites and the cut sheets in the art folders.
#include <exception>
#include <functional>
#include <map>
#include <thread>

#include "core/gamedev/action_rpg_pack/paint.h"
#include "core/gamedev/rig_parts/rig_parts.h"
#include "core/recipes/recipes.h"
#include "lib/image.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

namespace {

namespace fs = std::filesystem;
using paint::Steps;
namespace images = core::tools::ai_image_providers;

// All of these folders are created before the first paid call. "_raw" keeps the untrimmed pictures
// and sheets, and install skips folders whose names begin with "_", so _raw is never copied into
// the project.
const char* const kArtFolders[] = {"art_gpt",      "art_rig", "art_rig_back", "art_rig_side", "art_rig_imp",
                                   "art_rig_stag", "art_vfx", "art_ui",       "_raw"};
// These seven names are required after the per-item loop, so a plan missing any of them fails with
// KeyError before anything is paid.
const char* const kRequiredItems[] = {"hero", "enemy", "boss", "blade", "stone", "tree", "ruin"};
// Target pixel heights for the trimmed sprites written as art_gpt/g_<name>.png. The width follows
// the aspect ratio.
const std::pair<const char*, int> kSprites[] = {{"hero", 160}, {"enemy", 128}, {"stone", 160}, {"tree", 240},
                                                {"ruin", 200}};
constexpr int kBladeHeight = 43;

// One item of the plan: prompt, model tier, size, quality.
struct Item {
  std::string name, prompt, tier, size, quality;
};

// The plan's items, checked before anything is paid: an object of four-value lists with plain names, holding the
// seven the art step needs.
std::vector<Item> items_of(const Json& p) {
  // The plan must be an object holding an `items` object, otherwise the call fails before any
  // folder is made.
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  auto it = p.find("items");
  if (it == p.end() || !it->is_object()) throw py::KeyError("'items'");
  // Item names become file names under _raw, so only letters, digits, '_' and '-' are allowed, and
  // a name cannot start with '-'.
  static const py::re::Pattern plain = py::re::compile(R"([A-Za-z0-9_][A-Za-z0-9_-]*)");
  std::vector<Item> out;
  for (const auto& [name, v] : it->items()) {
    if (!plain.fullmatch(name)) throw py::ValueError("the plan's item name " + py::repr_str(name) + " is not a plain name");
    if (!v.is_array() || v.size() != 4) {
      throw py::ValueError("the plan's item " + name + " does not hold prompt, model, size and quality");
    }
    // Each of the four values is turned into text. The tier is then prefixed with "gpt-image-2.5-"
    // and must name a model the image providers know.
    Item item{name, py::str(v[0]), py::str(v[1]), py::str(v[2]), py::str(v[3])};
    if (!images::MODELS().contains("gpt-image-2.5-" + item.tier)) {
      throw py::ValueError("the plan's item " + name + " names an unknown image model " + py::repr_str(item.tier));
    }
    out.push_back(std::move(item));
  }
  for (const char* need : kRequiredItems) {
    if (!it->contains(need)) throw py::KeyError(py::repr_str(need));
  }
  return out;
}

// Runs one stage: every job at once on a thread of its own. The first failure stops the transfers still under way
// and is raised once all have ended.
void run_stage(const std::vector<std::function<void(std::stop_token)>>& jobs) {
  // One stop source is shared by every job of the stage, so the first failure signals all the
  // others.
  std::stop_source stop;
  std::mutex mu;
  std::exception_ptr first;
  {
    // The vector lives in an inner block, so every jthread is joined when the block ends. All jobs
    // are therefore finished before `first` is read, and the references to stop, mu and first
    // captured below remain valid.
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (const auto& job : jobs) {
      threads.emplace_back([&, job] {
        try {
          job(stop.get_token());
        } catch (...) {
          std::lock_guard lock(mu);
          // Only the first exception is kept and only it triggers the stop. Later failures, often
          // caused by that stop, are dropped.
          if (!first) {
            first = std::current_exception();
            stop.request_stop();
          }
        }
      });
    }
  }
  if (first) std::rethrow_exception(first);
}

// The pictures the image stage makes, kept as PNG bytes.
struct Pictures {
  // `mu` guards `pics`, because the first-stage jobs insert into it at the same time. Each sheet
  // string is written by exactly one job.
  std::mutex mu;
  std::map<std::string, std::string> pics;
  std::string hero_sheet, enemy_sheet, boss_sheet, vfx, back_sheet, side_sheet;
};

void write_pieces(const std::vector<rig_parts::Piece>& pieces, const fs::path& dir, const std::string& prefix) {
  for (const auto& [name, png] : pieces) paint::write(dir / (prefix + name + ".png"), png);
}

}  // namespace

std::string _trim(std::string_view png, int64_t height) {
  if (height < 1) throw py::ValueError("height must be at least 1");
  qov::image::Rgba img = qov::image::decode_png(png);
  // The image is cropped to the box of pixels with alpha of 20 or more. When no pixel reaches
  // that, the whole image is kept.
  if (auto box = qov::image::alpha_box(img, 20)) img = qov::image::crop(img, *box);
  // Width keeps the aspect ratio and is rounded, with a minimum of 1. For example, a 300x600 crop
  // trimmed to height 160 becomes 80x160.
  const int64_t width = std::max<int64_t>(py::round(static_cast<double>(img.width) * height / img.height), 1);
  return qov::image::encode_png(qov::image::resize_lanczos3(img, static_cast<int>(width), static_cast<int>(height)));
}

Json make_art(const sdk::ModuleContext& ctx, const fs::path& dest, const Json& p, bool go_ahead, const Json& canon) {
  // The go-ahead is checked before the plan is read, any folder is made, or any call is placed.
  if (!go_ahead) throw py::PermissionError("making art is paid \u2014 needs an explicit go-ahead");
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  // Everything that could fail once the pictures are paid for is read first: the plan's items and the know-how.
  const std::vector<Item> items = items_of(p);
  const bool quadruped = p.contains("quadruped_boss") && sdk::py_truth(p["quadruped_boss"]);
  const std::string vfx_text = core::recipes::fill(
      "arpg_vfx_sheet", __getattr__("_VFX"), Json{{"pal", kDefaultPalette}, {"death", "sickly spore"}});
  const std::string ui_text = paint::ui_text(kDefaultPalette, canon);
  const std::string back_text = __getattr__("_BACK");
  const std::string side_text = __getattr__("_SIDE");
  // A quadruped boss is cut with the _QUAD know-how, and any other boss with the generic creature
  // prompt.
  const std::string boss_text = quadruped ? __getattr__("_QUAD") : rig_parts::prompt("creature");
  const std::string hero_text = rig_parts::prompt("humanoid");
  const std::string enemy_text = rig_parts::prompt("creature");

  for (const char* dir : kArtFolders) fs::create_directories(dest / dir);
  const fs::path raw = dest / "_raw";

  // `steps` collects what each call through paint::take cost. Its cost_log is both the return
  // value and the payload of PaidStepFailed.
  Steps steps;
  Pictures out;
  try {
    // gen returns a job that captures its item by value and everything else by reference. The job
    // writes the PNG to _raw before storing it under the lock.
    auto gen = [&](const Item& item) {
      return [&, item](std::stop_token stop) {
        const auto r = images::gpt_image_generate(
            ctx, item.prompt, paint::options("gpt-image-2.5-" + item.tier, item.size, item.quality, stop));
        std::string png = paint::take(r, item.name + ": ", item.name, steps);
        paint::write(raw / (item.name + ".png"), png);
        std::lock_guard lock(out.mu);
        out.pics[item.name] = std::move(png);
      };
    };
    // base, instruction and target are passed as pointers, so each job reads its base picture when
    // it runs, after the earlier stage has filled it in.
    auto edit = [&](const std::string& name, const std::string* base, const std::string* instruction,
                    std::string* into) {
      return [&, name, base, instruction, into](std::stop_token stop) {
        const auto r = images::gpt_image_edit(ctx, *base, *instruction,
                                              paint::options(paint::kSunburst, "1536x1024", "high", stop));
        std::string png = paint::take(r, name + ": ", name, steps);
        paint::write(raw / (name + ".png"), png);
        *into = std::move(png);
      };
    };

    std::vector<std::function<void(std::stop_token)>> stage;
    for (const Item& item : items) stage.push_back(gen(item));
    // Stage one paints every plan item in parallel.
    run_stage(stage);

    // The pics entries for hero, enemy and boss exist because items_of required them and stage one
    // filled them. std::map nodes never move, so these pointers stay valid while the jobs run.
    run_stage({edit("hero_parts", &out.pics["hero"], &hero_text, &out.hero_sheet),
               edit("enemy_parts", &out.pics["enemy"], &enemy_text, &out.enemy_sheet),
               edit("boss_parts", &out.pics["boss"], &boss_text, &out.boss_sheet)});

    // The effects and interface sheets are single calls made one after another, without a stop
    // token.
    out.vfx = paint::take(images::gpt_image_generate(ctx, vfx_text, paint::options(paint::kSunburst, "1536x1024", "high")),
                          "vfx: ", "vfx", steps);
    // The interface sheet only goes to _raw, and it is read back from there when it is cut at the
    // end.
    paint::write(raw / "ui_sheet.png",
                 paint::take(images::gpt_image_generate(ctx, ui_text, paint::options(paint::kSunburst, "1536x1024", "high")),
                             "ui: ", "ui", steps));

    // Back and side views are both edits of the front hero sheet from stage two, so this stage
    // must come after it.
    run_stage({edit("hero_parts_back", &out.hero_sheet, &back_text, &out.back_sheet),
               edit("hero_parts_side", &out.hero_sheet, &side_text, &out.side_sheet)});

    for (const auto& [name, height] : kSprites) {
      paint::write(dest / "art_gpt" / ("g_" + std::string(name) + ".png"), _trim(out.pics[name], height));
    }
    paint::write(dest / "art_rig" / "blade.png", _trim(out.pics["blade"], kBladeHeight));

    // The three hero sheets are cut with the same humanoid order into separate folders. Enemy and
    // boss pieces go to their own folders, and the boss uses QUAD_ORDER when it is quadruped.
    write_pieces(rig_parts::split(out.hero_sheet, rig_parts::HUMANOID(), false), dest / "art_rig", "r_");
    write_pieces(rig_parts::split(out.back_sheet, rig_parts::HUMANOID(), false), dest / "art_rig_back", "r_");
    write_pieces(rig_parts::split(out.side_sheet, rig_parts::HUMANOID(), false), dest / "art_rig_side", "r_");
    write_pieces(rig_parts::split(out.enemy_sheet, rig_parts::CREATURE(), false), dest / "art_rig_imp", "r_");
    write_pieces(rig_parts::split(out.boss_sheet, quadruped ? QUAD_ORDER() : rig_parts::CREATURE(), false),
                 dest / "art_rig_stag", "r_");
    write_pieces(rig_parts::split(out.vfx, VFX_ORDER(), true), dest / "art_vfx", "");
    write_pieces(rig_parts::split(paint::read(raw / "ui_sheet.png"), UI_ORDER(), true), dest / "art_ui", "");
  } catch (const std::exception& e) {
    throw PaidStepFailed(e.what(), steps.cost_log());
  }
  return steps.cost_log();
}

}  // namespace core::gamedev::action_rpg_pack
