/*
 * Builds the server module "core.assistant.build_cards", which exposes this package's C++
 * functions, constants and option tables to the rest of the server by name. Each entry pairs a
 * name with a lambda that takes the arguments as the caller passes them, adapts their types and
 * forwards them to the function of the same name. Constants are exposed as functions that take no
 * arguments, and every table named by table_names() gets its own function. A startup check reads
 * one table, so a table that cannot be read shows up before any request.
 */
#include "core/assistant/build_cards/build_cards.h"
#include "sdk/module.h"

namespace core::assistant::build_cards {

namespace {

// Turns the three strings of _guess's result into a JSON list, keeping their order, so callers get
// a list rather than a fixed-size C++ array.
qov::Json array_of(const std::array<std::string, 3>& a) { return qov::Json::array({a[0], a[1], a[2]}); }

// Works for a view array of any length N; VERTICALS, OTHER_GROUPS and NOTE_GROUPS each pass
// through it.
template <size_t N>
qov::Json list_of(const std::array<std::string_view, N>& a) {
  qov::Json out = qov::Json::array();
  // Each view is copied into the JSON value as its own string, so the list does not depend on the
  // array's storage.
  for (auto s : a) out.push_back(s);
  return out;
}

}  // namespace

// Made once per call; the functions vector is filled in the order shown, then extended with one
// function per table.
sdk::Module module() {
  using qov::Json;
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  // After each lambda, the arg(...) entries name its parameters in the lambda's order, and a value
  // after "=" is that parameter's default. Constants such as TEXT_MAX, _HEX and CUSTOM are
  // converted to int64_t or std::string so that the value returned is a plain number or text.
  std::vector<sdk::FunctionDef> functions = {
      def("vertical_of",
          [](const std::string& prompt, const std::optional<std::string>& module) {
            // A module given as None (the default) reaches vertical_of as std::nullopt.
            return vertical_of(prompt, module);
          },
          arg("prompt"), arg("module") = nullptr),
      def("asks_for_new", [](const std::string& prompt) { return asks_for_new(prompt); }, arg("prompt")),
      def("folder_has_product", [](const std::optional<std::string>& path) { return folder_has_product(path); },
          arg("path")),
      def("_fold", [](const std::string& s) { return _fold(s); }, arg("s")),
      def("_names_a_thing", [](const std::string& prompt) { return _names_a_thing(prompt); }, arg("prompt")),
      def("_asks_how", [](const std::string& t, const std::string& prompt) { return _asks_how(t, prompt); }, arg("t"),
          arg("prompt")),
      def("propose",
          [](const std::string& vertical, const std::string& prompt, const Json& deploy,
             const std::optional<std::string>& chat_lang, const std::optional<std::string>& app_lang) {
            // chat_lang and app_lang come after kw_only() and default to None, so a caller may
            // leave both out.
            return propose(vertical, prompt, deploy, chat_lang, app_lang);
          },
          arg("vertical"), arg("prompt"), arg("deploy") = nullptr, kw_only(), arg("chat_lang") = nullptr,
          arg("app_lang") = nullptr),
      def("_group",
          [](const std::string& gid, const std::string& label, const std::string& kind, const std::vector<Json>& options,
             const std::string& hint) { return _group(gid, label, kind, Json(options), hint); },
          arg("gid"), arg("label"), arg("kind"), arg("options"), arg("hint") = ""),
      def("_opt",
          [](const std::string& oid, const std::string& label, const std::string& why, const std::string& badge,
             bool picked, const std::optional<std::vector<std::string>>& swatch) {
            // When the badge is left out, it defaults to the text of FULL, and swatch defaults to
            // None.
            return _opt(oid, label, why, badge, picked, swatch);
          },
          arg("oid"), arg("label"), arg("why") = "", arg("badge") = std::string(FULL), arg("picked") = false,
          arg("swatch") = nullptr),
      def("_own_words", [](const Json& g) {
            // The lambda takes any JSON value, so a g that is not an object is rejected here, with
            // an error naming "g" and "dict", before _own_words reads it.
            if (!g.is_object()) sdk::raise_argument_type("g", "dict", g);
            return _own_words(g);
          },
          arg("g")),
      def("_guess", [](const std::string& prompt) { return array_of(_guess(prompt)); }, arg("prompt")),
      def("_wants_callback", [](const std::string& prompt) { return _wants_callback(prompt); }, arg("prompt")),
      def("_wants_data",
          [](const std::string& prompt, const std::vector<std::string>& sections) {
            // sections arrives as a list of strings; the adapter does no filtering before
            // _wants_data.
            return _wants_data(prompt, sections);
          },
          arg("prompt"), arg("sections")),
      def("_wants_pay", [](const std::string& prompt) { return _wants_pay(prompt); }, arg("prompt")),
      def("_data_group",
          [](const std::string& prompt, const std::string& typ, const Json& supa, const Json& others) {
            // others defaults to None, so a caller that passes only prompt, typ and supa still
            // reaches _data_group.
            return _data_group(prompt, typ, supa, others);
          },
          arg("prompt"), arg("typ"), arg("supa"), arg("others") = nullptr),
      def("_pay_group", [](const std::string& prompt, const Json& pay) { return _pay_group(prompt, pay); },
          arg("prompt"), arg("pay")),
      def("_deploy_group", [](const Json& deploy) { return _deploy_group(deploy); }, arg("deploy")),
      def("_local_pictures", [] { return _local_pictures(); }),
      def("_image_options", [] { return _image_options(); }),
      def("_art_options", [](const std::string& default_) { return _art_options(default_); }, arg("default")),
      def("_anim_group", [] { return _anim_group(); }),
      def("_image_tool", [] { return _image_tool(); }),
      def("sample_video", [](const std::string& target) { return sample_video(target); }, arg("target")),
      def("picks_of", [](const Json& card) { return picks_of(card); }, arg("card")),
      def("clean_text", [](const Json& text) { return clean_text(text); }, arg("text")),
      def("texts_of", [](const Json& picks) { return texts_of(picks); }, arg("picks")),
      def("_apply_own", [](const Json& picks, const Json& texts) { return _apply_own(picks, texts); }, arg("picks"),
          arg("texts")),
      def("_own_block", [](const Json& picks, const Json& texts) { return _own_block(picks, texts); }, arg("picks"),
          arg("texts")),
      def("custom_id", [](const std::string& label, const std::string& why) { return custom_id(label, why); },
          arg("label"), arg("why")),
      def("_val",
          [](const Json& table_, const std::string& key, const std::string& default_) {
            // The parameters end in an underscore because default is a C++ keyword and table names
            // the function used below, but callers still pass them under the names "table" and
            // "default".
            return _val(table_, key, default_);
          },
          arg("table"), arg("key"), arg("default")),
      def("_palette",
          [](const std::string& key) {
            // _palette gives a name and its colours as a pair; the caller receives them as a
            // two-element list [name, colours].
            auto [name, colours] = _palette(key);
            return Json::array({name, colours});
          },
          arg("key")),
      def("brief",
          [](const std::string& vertical, const Json& picks, const std::string& prompt, const std::string& repo) {
            return brief(vertical, picks, prompt, repo);
          },
          arg("vertical"), arg("picks"), arg("prompt"), arg("repo")),
      def("_brief",
          [](const std::string& vertical, const Json& picks, const std::string& prompt, const std::string& repo,
             const std::optional<std::string>& lang_rule) { return _brief(vertical, picks, prompt, repo, lang_rule); },
          arg("vertical"), arg("picks"), arg("prompt"), arg("repo"), arg("lang_rule") = nullptr),
      def("_motion",
          [](const Json& picks, const std::string& art, const std::string& style, const std::string& hero,
             const std::string& group, const std::string& frames_group, const std::string& sheet) {
            // hero, group, frames_group and sheet follow kw_only() and have no defaults, so every
            // call must supply all four.
            return _motion(picks, art, style, hero, group, frames_group, sheet);
          },
          arg("picks"), arg("art"), arg("style"), kw_only(), arg("hero"), arg("group"), arg("frames_group"),
          arg("sheet")),
      def("_recipe", [](const std::string& name) { return _recipe(name); }, arg("name")),
      def("_render", [](const std::string& name, const Json& values) { return _render(name, values); }, arg("name"),
          arg("values") = Json::object()),
      def("WEB_SECTIONS_BRIEF", [] { return WEB_SECTIONS_BRIEF(); }),
      def("_GROUP_NAMES", [] { return _GROUP_NAMES(); }),
      def("TEXT_MAX", [] { return static_cast<int64_t>(TEXT_MAX); }),
      def("_HEX", [] { return std::string(_HEX); }),
      def("_OWN", [] { return std::string(_OWN); }),
      def("OTHER", [] { return std::string(OTHER); }),
      def("TEXTS", [] { return std::string(TEXTS); }),
      def("CUSTOM", [] { return std::string(CUSTOM); }),
      def("VISION_PY", [] { return std::string(VISION_PY); }),
      def("VERTICALS", [] { return list_of(VERTICALS); }),
      def("LANGUAGES", [] { return LANGUAGES(); }),
      def("OTHER_GROUPS", [] { return list_of(OTHER_GROUPS); }),
      def("NOTE_GROUPS", [] { return list_of(NOTE_GROUPS); }),
  };
  // The option tables, as their readers elsewhere in the server see them.
  for (const auto& name : table_names()) {
    // name is captured by copy because the lambda is called long after this loop ends; each call
    // reads the table afresh through table(name).
    functions.push_back(def(name, [name] { return table(name); }));
  }
  // The table's value is thrown away; only whether reading it succeeds matters here.
  sdk::on_serve_check([] { (void)table("WEB_TYPES"); });  // a broken table stops the server at start
  return {"core.assistant.build_cards", std::move(functions), nullptr, nullptr};
}

}  // namespace core::assistant::build_cards
