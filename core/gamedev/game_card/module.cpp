/*
 * Registers the design card's functions and tables as the module "core.gamedev.game_card", each
 * under its own name with its argument names and defaults, so callers reach them by name. Tables
 * and constant patterns are exposed as functions without arguments, and the `_NEW_TABLE()` table
 * is registered under the name "_NEW". Sizes and counts arrive as `sdk::TruncatedInt` values;
 * optional sizes pass through `whole` before they reach the card builders. Two template helpers
 * (`_recipe`, `_render`) forward to the recipes store, and `write` hands its path back as a
 * string.
 */
#include "core/gamedev/game_card/game_card.h"
#include "core/recipes/recipes.h"
#include "sdk/module.h"

namespace core::gamedev::game_card {

namespace {

// An absent size stays `std::nullopt`, so the builder falls back to the sentence's count or its
// default; any present value passes on as is, 0 included (`_propose_generic` treats a levels value
// of 0 as absent but keeps a stages value of 0).
std::optional<int64_t> whole(const std::optional<sdk::TruncatedInt>& v) {
  return v ? std::optional<int64_t>(v->value) : std::nullopt;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using Size = std::optional<sdk::TruncatedInt>;
  // The two trailing nulls are the module's remaining fields, left empty.
  return {
      "core.gamedev.game_card",
      {def("_NUM", [] { return _NUM(); }), def("_N", [] { return _N(); }),
       def("_BOSS_WORDS", [] { return _BOSS_WORDS(); }), def("_n", &_n, arg("s")), def("_fold", &_fold, arg("s")),
       def("givens", &givens, arg("sentence")), def("_BOSS_KIT", [] { return _BOSS_KIT(); }),
       def("_BOSS_NAMES", [] { return _BOSS_NAMES(); }),
       // The prompt-template store's look-up and rendering, as the cards call them.
       def("_recipe", [](const std::string& name) { return recipes::get(name); }, arg("name")),
       def("_render", [](const std::string& name, const Json& values) { return recipes::render(name, values); },
           arg("name"), arg("values") = Json::object()),
       def("_theme", &_theme, arg("text")), def("_setting", &_setting, arg("text")),
       def("is_arpg", &is_arpg, arg("sentence"), arg("canon") = nullptr),
       def("_propose_arpg",
           [](const std::string& sentence, const Json& canon, const Size& regions, const Size& rooms) {
             // Regions and rooms have no defaults here, so a caller must pass both, with null
             // allowed for either.
             return _propose_arpg(sentence, canon, whole(regions), whole(rooms));
           },
           arg("sentence"), arg("canon"), arg("regions"), arg("rooms")),
       def("_KINDS", [] { return _KINDS(); }), def("_PLATFORM", [] { return std::string(_PLATFORM); }),
       def("_kind_of", &_kind_of, arg("text")),
       def("generic_kind", &generic_kind, arg("sentence"), arg("canon") = nullptr),
       def("_UNIT", [] { return _UNIT(); }), def("_HERO", [] { return _HERO(); }),
       def("_HERO_DEFAULT", [] { return std::string(_HERO_DEFAULT); }), def("_NEW", [] { return _NEW_TABLE(); }),
       def("_NEW_DEFAULT", [] { return _NEW_DEFAULT(); }), def("_FOES", [] { return _FOES(); }),
       def("_places", &_places, arg("sentence")),
       def("_propose_generic",
           [](const std::string& sentence, const Json& canon, const std::string& kind, const Size& levels,
              const Size& stages) { return _propose_generic(sentence, canon, kind, whole(levels), whole(stages)); },
           arg("sentence"), arg("canon"), arg("kind"), arg("levels"), arg("stages")),
       def("propose",
           [](const std::string& sentence, const Json& canon, const Size& levels, const Size& stages) {
             // The `nullptr` defaults for levels and stages arrive as empty optionals, which lets
             // `propose` size the card from the sentence.
             return propose(sentence, canon, whole(levels), whole(stages));
           },
           arg("sentence"), arg("canon") = nullptr, arg("levels") = nullptr, arg("stages") = nullptr),
       def("_MODE_ALIAS", [] { return _MODE_ALIAS(); }), def("_answer", &_answer, arg("answer")),
       def("finalize",
           [](const std::string& sentence, const Json& canon, const Json& answers, sdk::TruncatedInt levels,
              sdk::TruncatedInt stages) { return finalize(sentence, canon, answers, levels, stages); },
           arg("sentence"), arg("canon"), arg("answers"), arg("levels"), arg("stages")),
       def("write", [](const std::filesystem::path& root, const Json& design) { return write(root, design).string(); },
           arg("root"), arg("design")),
       def("brief_line", &brief_line, arg("design")), def("_ASK", [] { return std::string(_ASK); }),
       def("asks_for_design", &asks_for_design, arg("text")),
       def("_next_mechanics",
           [](const Json& levels, const Json& canon, sdk::TruncatedInt count) {
             // The count is truncated to a whole number before `_next_mechanics` sees it.
             return _next_mechanics(levels, canon, count);
           },
           arg("levels"), arg("canon"), arg("count")),
       def("edit_propose",
           [](const Json& design, const Json& levels, const Json& canon, sdk::TruncatedInt add) {
             // `add` defaults to 0, meaning the edit card proposes no new levels.
             return edit_propose(design, levels, canon, add);
           },
           arg("design"), arg("levels"), arg("canon") = nullptr, arg("add") = 0),
       def("finalize_edit",
           [](const sdk::ModuleContext& ctx, const Json& design, const Json& levels, const Json& canon,
              const Json& answers, sdk::TruncatedInt add) {
             // The context is the handler's first parameter but gets no `arg` name, unlike the
             // five values after it; the edit's history times come from its clock.
             return finalize_edit(ctx, design, levels, canon, answers, add);
           },
           arg("design"), arg("levels"), arg("canon"), arg("answers"), arg("add")),
       def("work_prompt", &work_prompt, arg("design"), arg("rework"), arg("build"), arg("parts")),
       def("_EDIT", [] { return std::string(_EDIT); }), def("_ADD_N", [] { return _ADD_N(); }),
       def("asks_for_design_change", &asks_for_design_change, arg("prompt"))},
      nullptr,
      nullptr};
}

}  // namespace core::gamedev::game_card
