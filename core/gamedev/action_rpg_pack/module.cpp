/*
 * Registers the action-RPG kit's functions under one module name. Each entry pairs an exposed name
 * with a lambda that forwards to the C++ function of that name. The tables (prices, camera and
 * sprite text, weapon tables, orders) are exposed as zero-argument calls. The planners take JSON
 * records, and the painting steps also receive the caller's module context and a destination
 * folder. The argument declarations set the defaults and which parameters must be passed by
 * keyword, so each lambda only adapts types before calling through.
 */
#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "lib/fs.h"
#include "sdk/module.h"

namespace core::gamedev::action_rpg_pack {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // In each entry, arg(...) = value sets the default the caller sees, and kw_only() makes every
  // later argument keyword-only, so go_ahead, canon, name and given cannot be passed by position.
  return {"core.gamedev.action_rpg_pack",
          {def("PRICE", [] { return PRICE(); }),
           def("CAM", [] { return CAM(); }),
           def("SPRITE", [] { return SPRITE(); }),
           def("WEAPONS", [] { return WEAPONS(); }),
           def("WEAPON_LENGTH", [] { return WEAPON_LENGTH(); }),
           def("QUADRUPED_WORDS", [] { return QUADRUPED_WORDS(); }),
           def("UI_ORDER", [] { return UI_ORDER(); }),
           def("SKILL_ICONS", [] { return SKILL_ICONS(); }),
           def("QUAD_ORDER", [] { return QUAD_ORDER(); }),
           def("VFX_ORDER", [] { return VFX_ORDER(); }),
           def("_DISPLAY", [] { return _DISPLAY(); }),
           def("_RECIPE_NAMES", [] { return _RECIPE_NAMES(); }),
           def("__getattr__", [](const std::string& name) { return __getattr__(name); }, arg("name")),
           def("from_design", [](const Json& canon, const Json& design) { return from_design(canon, design); },
               arg("canon"), arg("design")),
           def("plan",
               [](const Json& canon, std::optional<sdk::TruncatedInt> rooms, sdk::TruncatedInt seed,
                  const Json& design) {
                 // rooms arrives as an optional truncated integer, and a missing or null value
                 // stays nullopt. plan treats nullopt like 0 and replaces it with the canon's room
                 // count or 3. seed is unwrapped the same way and defaults to 1.
                 return plan(canon, rooms ? std::optional<int64_t>(rooms->value) : std::nullopt, seed.value, design);
               },
               arg("canon"), arg("rooms") = nullptr, arg("seed") = 1, arg("design") = nullptr),
           def("_style", [](const Json& canon) { return _style(canon); }, arg("canon")),
           def("weapon_of", [](const Json& texts) { return weapon_of(texts); }, sdk::var_args("texts")),
           def("weapon_length", [](const std::string& desc) { return weapon_length(desc); }, arg("desc")),
           def("boss_body", [](const Json& canon) { return boss_body(canon); }, arg("canon")),
           def("make_art",
               [](const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead,
                  const Json& canon) { return make_art(ctx, dest, p, go_ahead, canon); },
               arg("dest"), arg("p"), sdk::kw_only(), arg("go_ahead") = false, arg("canon") = nullptr),
           def("_trim",
               [](const std::string& png, int64_t height) {
                 // Both ends of _trim are Base64 text: the PNG is decoded through the room-layout
                 // helper, trimmed to the given height, then encoded again for the caller.
                 return qov::fs::base64_encode(_trim(core::gamedev::room_layout::png_from_base64(png), height));
               },
               arg("png"), arg("height")),
           def("upgrade_art",
               [](const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead,
                  const Json& canon) { return upgrade_art(ctx, dest, p, go_ahead, canon); },
               arg("dest"), arg("p"), sdk::kw_only(), arg("go_ahead") = false, arg("canon") = nullptr),
           def("repaint_weapon",
               [](const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead) {
                 return repaint_weapon(ctx, dest, p, go_ahead);
               },
               arg("dest"), arg("p"), sdk::kw_only(), arg("go_ahead") = false),
           def("make_region",
               [](const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead,
                  const std::string& name, const Json& given) { return make_region(ctx, dest, p, go_ahead, name, given); },
               arg("dest"), arg("p"), sdk::kw_only(), arg("go_ahead") = false, arg("name") = "region",
               arg("given") = nullptr),
           def("_safe", [](const std::string& s) { return _safe(s); }, arg("s")),
           def("HERE", [] { return HERE().string(); }),
           def("install",
               [](const std::filesystem::path& godot_dir, const std::filesystem::path& art_dir, const std::string& title,
                  const std::string& region, const std::string& boss, bool sound, double weapon_len) {
                 // weapon_len defaults to 0.62, the same factor weapon_length returns when a
                 // description names no known weapon.
                 return install(godot_dir, art_dir, title, region, boss, sound, weapon_len);
               },
               arg("godot_dir"), arg("art_dir"), arg("title"), arg("region") = "region", arg("boss") = "",
               arg("sound") = true, arg("weapon_len") = 0.62)},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::action_rpg_pack
