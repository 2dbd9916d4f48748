// The choices card: records, frame, and the groups and picks of each vertical.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/assistant/build_cards/build_cards.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/build_cards/fakes.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace cards = core::assistant::build_cards;
namespace fakes = build_cards_fakes;
using qov::Json;

// Fixture for every card test. Each test starts with the fakes installed and cleared, and clears
// them again afterwards. Fields that tests set, such as levels, targets and mflux_fails, therefore
// never reach a later test.
class BuildCards : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::install();
    fakes::reset();
  }
  void TearDown() override { fakes::reset(); }

  // The picture maker is installed: its program stands in a temporary environment.
  void install_picture_maker() {
    // The bin directory has to exist before the script is written, because an ofstream whose
    // parent directory is missing fails to open without throwing.
    std::filesystem::create_directories(venv.path() / "bin");
    // A file holding only a shell header is enough. The Pictures test shows the local picks
    // changing once this runs.
    std::ofstream(venv.path() / "bin" / "mflux-generate") << "#!/bin/sh\n";
    // The card module finds the picture maker through this fake state field. Until it is set, the
    // maker counts as missing.
    fakes::state().mflux_venv = venv.path().string();
  }

  // As the tests use it, call runs a named member of the card module with a positional array or a
  // keyword object and returns JSON. type_error returns the message text of a rejected argument.
  qov::testing::ModuleCalls call{cards::module()};
  qov::testing::TempDir venv{"mflux"};
};

// Linear search by id. It throws instead of returning a default, so a missing group fails with its
// id in the message.
const Json& group(const Json& card, const std::string& id) {
  for (const auto& g : card.at("groups")) {
    if (g.at("id") == id) return g;
  }
  throw std::runtime_error("no group " + id);
}

// Keeps the card's group order, so comparing against a literal list checks order as well as
// membership.
std::vector<std::string> ids(const Json& card) {
  std::vector<std::string> out;
  for (const auto& g : card.at("groups")) out.push_back(g.at("id").get<std::string>());
  return out;
}

// Only a literal true counts as picked. The result keeps option order, so expected lists must
// follow the card's order.
std::vector<std::string> picked(const Json& g) {
  std::vector<std::string> out;
  for (const auto& o : g.at("options")) {
    if (o.at("picked") == true) out.push_back(o.at("id").get<std::string>());
  }
  return out;
}

const Json& option(const Json& g, const std::string& id) {
  for (const auto& o : g.at("options")) {
    if (o.at("id") == id) return o;
  }
  throw std::runtime_error("no option " + id);
}

using V = std::vector<std::string>;

TEST_F(BuildCards, Records) {
  // With only id and label given, why defaults to empty, badge to full and picked to false.
  // Comparing the dump also fixes the key order.
  EXPECT_EQ(call("_opt", Json::array({"a", "A"})).dump(),
            R"({"id":"a","label":"A","why":"","badge":"full","picked":false})");
  // Keyword form: an empty swatch is left out of the record rather than written as an empty list.
  EXPECT_FALSE(call("_opt", Json{{"oid", "a"}, {"label", "A"}, {"swatch", Json::array()}}).contains("swatch"));
  // Positional order is id, label, why, badge, picked, swatch, and a non-empty swatch is kept as
  // given.
  EXPECT_EQ(call("_opt", Json::array({"a", "A", "w", "partial", 1, Json::array({"#111111"})})).at("swatch"), Json::array({"#111111"}));
  // A picked argument of 1 comes back as boolean true.
  EXPECT_EQ(call("_opt", Json::array({"a", "A", "w", "partial", 1})).at("picked"), true);
  // A group record gets an empty hint when none is passed and keeps its options list even when
  // empty.
  EXPECT_EQ(call("_group", Json::array({"g", "G", "single", Json::array()})).dump(),
            R"({"id":"g","label":"G","kind":"single","hint":"","options":[]})");

  // One own-words case: the group's id and kind, the expected other field (null when there is
  // none) and whether a note is added.
  struct Case {
    std::string id, kind;
    Json other;
    bool note;
  };
  const Json mine = Json{{"label", "Use my own colours"}, {"placeholder", "Names or codes, like navy and gold or #1d3557"}};
  const Json own = Json{{"label", "Something else\u2026"}, {"placeholder", "Say it in your own words"}};
  // The same type id gets an own-words field as both single and multi, but a note only as single.
  // Stack gets neither. Payments gets a note with no other field.
  const std::vector<Case> cases = {
      {"palette", "single", mine, false},
      {"payments", "single", nullptr, true},
      {"type", "single", own, true},
      {"type", "multi", own, false},
      {"features", "multi", Json{{"label", "Something else\u2026"}, {"placeholder", "What else should it have?"}}, false},
      {"language", "single", Json{{"label", "Another language\u2026"}, {"placeholder", "Which language?"}}, false},
      {"stack", "single", nullptr, false},
  };
  for (const auto& c : cases) {
    const Json g = call("_own_words", Json::array({Json{{"id", c.id}, {"kind", c.kind}}}));
    // value with a null default lets a group that has no other field match the null cases.
    EXPECT_EQ(g.value("other", Json()), c.other) << c.id;
    EXPECT_EQ(g.contains("note"), c.note) << c.id;
  }
}

TEST_F(BuildCards, FrameAndLanguageGroup) {
  const std::string prompt = "Build a Café Website";
  const Json web = call("propose", Json::array({"web", prompt}));
  EXPECT_EQ(web.at("title"), "Qov's plan for your website");
  EXPECT_EQ(web.at("prompt"), prompt);
  EXPECT_EQ(web.at("note"), "Qov builds it, runs it and records a walkthrough. Change anything, or keep Qov's picks.");
  EXPECT_EQ(ids(web), (V{"type", "stack", "look", "palette", "sections", "images", "data", "payments", "language",
                         "deploy"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : web.items()) keys.push_back(k);
  // The expected key list is not alphabetical, so this checks the order in which the card writes
  // its keys.
  EXPECT_EQ(keys, (V{"vertical", "title", "prompt", "groups", "note"}));
  // With no chat language given, the prompt is sent for detection exactly once, with a null second
  // argument.
  EXPECT_EQ(fakes::state().chat_language_calls, Json::array({Json::array({prompt, nullptr})}));
  // The language group is built last. Its arguments are the vertical, the detected chat language
  // ('en' from the fake) and a null app language, with the group id passed by keyword.
  EXPECT_EQ(fakes::state().group_calls.back(),
            (Json{{"args", Json::array({"web", "en", nullptr})}, {"kw", Json{{"gid", "language"}}}}));
  EXPECT_EQ(group(web, "language").at("other").at("label"), "Another language\u2026");

  // Both app verticals accept keyword arguments and end their seven groups with language.
  for (const char* v : {"ios_app", "android_app"}) {
    const Json app = call("propose", Json{{"vertical", v}, {"prompt", "an app"}, {"chat_lang", "tr"}, {"app_lang", "de"}});
    EXPECT_EQ(app.at("title"), "Qov's plan for your app");
    EXPECT_EQ(ids(app).back(), "language");
    EXPECT_EQ(app.at("groups").size(), 7u);
  }
  EXPECT_EQ(fakes::state().chat_language_calls.size(), 1u);  // "tr" was given: no detection
  // Given chat and app languages are passed through unchanged to the language group.
  EXPECT_EQ(fakes::state().group_calls.back().at("args"), Json::array({"android_app", "tr", "de"}));
  call("propose", Json{{"vertical", "mac_app"}, {"prompt", "x"}, {"chat_lang", ""}});
  EXPECT_EQ(fakes::state().chat_language_calls.size(), 2u);  // an empty language is detected

  // An unknown vertical must fail before any group is built. The count of four below comes from
  // the web, ios_app, android_app and mac_app cards only.
  try {
    call("propose", Json::array({"games", "x"}));
    FAIL() << "no error";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "no choice card for games");
  }
  EXPECT_EQ(fakes::state().group_calls.size(), 4u);  // the language module was not asked
  // The third positional argument is deploy, and a list there is rejected by name. A number given
  // as the prompt is rejected the same way.
  EXPECT_NE(call.type_error("propose", Json::array({"web", "x", Json::array()})).find("'deploy'"), std::string::npos);
  EXPECT_NE(call.type_error("propose", Json::array({"web", 3})).find("'prompt'"), std::string::npos);
}

TEST_F(BuildCards, Guess) {
  struct Case {
    std::string prompt;
    Json want;
  };
  // Each result is type, look and palette. Prompts that match nothing, like the law office, get
  // the same landing, minimal, ocean result as the empty prompt. Upper-case FIRIN gives the same
  // result as fırın, so matching folds case with Turkish letters in mind.
  const std::vector<Case> cases = {
      {"", Json::array({"landing", "minimal", "ocean"})},
      {"the menu of a coffee shop", Json::array({"restaurant", "warm", "espresso"})},
      {"a site for a law office", Json::array({"landing", "minimal", "ocean"})},
      {"a chocolate shop", Json::array({"landing", "minimal", "sunset"})},
      {"a dentist's page", Json::array({"business", "minimal", "forest"})},
      {"a luxury hotel", Json::array({"business", "dark", "sunset"})},
      {"a bakery with an autumn look", Json::array({"restaurant", "warm", "sunset"})},
      {"a page about the sea", Json::array({"landing", "minimal", "ocean"})},
      {"a page with a seat map", Json::array({"landing", "minimal", "ocean"})},
      {"a halloween party", Json::array({"landing", "minimal", "night"})},
      {"a neon night club", Json::array({"landing", "minimal", "mono"})},
      {"FIRIN için site", Json::array({"restaurant", "warm", "espresso"})},
      {"bir fırın", Json::array({"restaurant", "warm", "espresso"})},
      {"çöl turu", Json::array({"landing", "minimal", "sunset"})},
  };
  for (const auto& c : cases) EXPECT_EQ(call("_guess", Json::array({c.prompt})), c.want) << c.prompt;
}

TEST_F(BuildCards, WebsiteCard) {
  // A prompt that names Next.js and asks for a big site still gets the static stack, and
  // photography picks the portfolio type.
  const Json card = call("propose", Json::array({"web", "a big Next.js site for my photography portfolio"}));
  for (const char* g : {"type", "stack", "look", "palette"}) EXPECT_EQ(picked(group(card, g)).size(), 1u) << g;
  EXPECT_EQ(picked(group(card, "stack")), V{"static"});
  EXPECT_EQ(picked(group(card, "type")), V{"portfolio"});
  EXPECT_EQ(picked(group(card, "sections")), (V{"hero", "about", "gallery", "contact"}));
  EXPECT_EQ(option(group(card, "stack"), "astro").at("detail"), "Astro");
  EXPECT_EQ(option(group(card, "stack"), "static").at("detail"), "Static HTML + Tailwind");
  // Only the stack group's options carry a detail field. Adding detail anywhere else breaks this
  // loop.
  for (const auto& g : card.at("groups")) {
    for (const auto& o : g.at("options")) EXPECT_EQ(o.contains("detail"), g.at("id") == "stack");
  }
  // Palette swatches are copied from the palette table. Ocean has five colours.
  EXPECT_EQ(option(group(card, "palette"), "retro").at("swatch").back(), "#fff1e8");
  EXPECT_EQ(option(group(card, "palette"), "ocean").at("swatch").size(), 5u);
  EXPECT_EQ(group(card, "stack").at("hint"),
            "Simple and fast suits a first site: it is ready today and can go online anywhere.");
  EXPECT_FALSE(group(card, "stack").contains("other"));
  EXPECT_FALSE(group(card, "deploy").contains("note"));
  // The images group carries a note and deploy does not, so notes are per group rather than per
  // card.
  EXPECT_TRUE(group(card, "images").at("note"));
  EXPECT_EQ(group(card, "deploy").at("label"), "Put it online");
  // The section picks depend on the prompt: a saas prompt picks pricing, faq and newsletter in
  // place of the portfolio's about and gallery.
  EXPECT_EQ(picked(group(call("propose", Json::array({"web", "a saas startup"})), "sections")),
            (V{"hero", "services", "pricing", "faq", "newsletter"}));
}

TEST_F(BuildCards, CallBack) {
  struct Case {
    std::string prompt;
    bool want;
  };
  // Matches are whole phrases in any case. Callbacks and recall me stay false while Call Me is
  // true, and Turkish phrasings count.
  const std::vector<Case> cases = {
      {"A landing page for my bakery, with a call me back button", true},
      {"please call us back", true},
      {"visitors can request a call", true},
      {"beni arayın", true},
      {"geri arasınlar", true},
      {"Call Me", true},
      {"callbacks", false},
      {"recall me", false},
      {"a site for my gym with an AI caller that phones my leads", true},
      {"a site for my gym", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("_wants_callback", Json::array({c.prompt})), c.want) << c.prompt;
    const Json card = call("propose", Json::array({"web", c.prompt}));
    const auto p = picked(group(card, "sections"));
    // propose must pick the callme section exactly when _wants_callback says yes for the same
    // prompt.
    EXPECT_EQ(std::find(p.begin(), p.end(), "callme") != p.end(), c.want) << c.prompt;
  }
  EXPECT_NE(call.type_error("_wants_callback", Json::array({1})).find("'prompt'"), std::string::npos);
}

TEST_F(BuildCards, DatabaseGroup) {
  // Sections alone can decide: adding contact turns the same café prompt true, and a reservations
  // prompt is enough with no sections at all.
  EXPECT_EQ(call("_wants_data", Json::array({"a menu for my café", {"hero", "about"}})), false);
  EXPECT_EQ(call("_wants_data", Json::array({"a menu for my café", {"hero", "contact"}})), true);
  EXPECT_EQ(call("_wants_data", Json::array({"online reservations", Json::array()})), true);
  // Sections must be a list. A bare string is rejected by name.
  EXPECT_NE(call.type_error("_wants_data", Json::array({"x", "contact"})).find("'sections'"), std::string::npos);
  // The Supabase status must be an object or null, and a string is rejected under the name supa.
  EXPECT_NE(call.type_error("_data_group", Json::array({"x", "landing", "ready"})).find("'supa'"), std::string::npos);

  // With every service at beta, each service option gets the beta text appended to its why and a
  // readiness field.
  fakes::state().levels = {{"supabase", "beta"}, {"pocketbase", "beta"}, {"firebase", "beta"}};
  const std::string beta = " \u00b7 beta: not yet run end to end on a real account";
  // Arguments are prompt, site type and Supabase status, with other services' statuses optional. A
  // null status leaves none picked, and the other options have a needs badge with an empty needs
  // list.
  Json g = call("_data_group", Json::array({"x", "landing", nullptr}));
  EXPECT_EQ(picked(g), V{"none"});
  EXPECT_EQ(g.at("options").size(), 4u);  // no test database
  for (const char* id : {"own", "pocketbase", "firebase"}) {
    EXPECT_EQ(option(g, id).at("badge"), "needs");
    EXPECT_EQ(option(g, id).at("needs"), Json::array());
    EXPECT_EQ(option(g, id).at("readiness"), "beta");
    EXPECT_TRUE(option(g, id).at("why").get<std::string>().ends_with(beta));
  }
  EXPECT_FALSE(option(g, "none").contains("needs"));
  EXPECT_TRUE(g.at("hint").get<std::string>().starts_with("With no database"));

  // Supabase connected.
  g = call("_data_group", Json::array({"x", "landing", Json{{"ready", true}}}));
  // A ready Supabase is picked although it is beta, and the hint switches from the no-database
  // wording.
  EXPECT_EQ(picked(g), V{"own"});
  EXPECT_EQ(option(g, "own").at("why"),
            "forms, sign-ups and bookings are really saved, in your own Supabase project (the free plan is enough)"
            " \u00b7 connected" + beta);
  EXPECT_TRUE(g.at("hint").get<std::string>().starts_with("Contact forms"));

  // PocketBase ready but beta: nothing picked, connection words kept.
  g = call("_data_group", Json::array({"x", "landing", nullptr, Json{{"pocketbase", Json{{"ready", true}}}}}));
  // Unlike the Supabase option, a ready PocketBase at beta is not picked. It still gets the
  // connected words.
  EXPECT_EQ(picked(g), V{"none"});
  EXPECT_EQ(option(g, "pocketbase").at("why"),
            "the same, in your own PocketBase (one small server you run, or PocketHost) \u00b7 connected" + beta);
  EXPECT_TRUE(g.at("hint").get<std::string>().starts_with("With no database"));

  fakes::state().levels.clear();
  g = call("_data_group", Json::array({"x", "landing", Json{{"ready", false}, {"missing", {"URL", "KEY"}}, {"owner", true}},
                                       Json{{"pocketbase", Json{{"ready", true}}}, {"firebase", Json{{"ready", true}}}}}));
  // With no levels set and Supabase not ready, PocketBase is picked ahead of the equally ready
  // Firebase.
  EXPECT_EQ(picked(g), V{"pocketbase"});
  EXPECT_TRUE(option(g, "firebase").at("why").get<std::string>().ends_with(" \u00b7 connected"));
  // The missing list becomes the needs of the own option, and readiness is left out when no level
  // is known.
  EXPECT_EQ(option(g, "own").at("needs"), Json::array({"URL", "KEY"}));
  EXPECT_FALSE(option(g, "own").contains("readiness"));
  // owner true adds a development-only option, placed last with a full badge.
  EXPECT_EQ(g.at("options").back().at("id"), "qov");
  EXPECT_EQ(g.at("options").back().at("badge"), "full");
  EXPECT_EQ(g.at("options").back().at("why"), "development only: Qov's own Supabase project");
  // A site type the module does not know raises KeyError instead of falling back.
  EXPECT_THROW(call("_data_group", Json::array({"x", "shop", nullptr})), py::KeyError);
}

TEST_F(BuildCards, PaymentsGroup) {
  const Json live = Json{{"stripe", Json{{"connected", true}, {"mode", "live"}}}};
  // A shop prompt with Stripe connected in live mode picks Stripe and shows the mode.
  Json g = call("_pay_group", Json::array({"an online shop for my candles", live}));
  EXPECT_EQ(picked(g), V{"stripe"});
  EXPECT_TRUE(option(g, "stripe").at("why").get<std::string>().ends_with(" \u00b7 connected (live)"));
  EXPECT_EQ(option(g, "lemonsqueezy").at("badge"), "full");
  EXPECT_FALSE(option(g, "lemonsqueezy").contains("needs"));
  // A portfolio prompt picks none even with Stripe connected.
  EXPECT_EQ(picked(call("_pay_group", Json::array({"a portfolio for my photos", live}))), V{"none"});

  const Json both = Json{{"stripe", Json{{"connected", true}}}, {"lemonsqueezy", Json{{"connected", true}}}};
  g = call("_pay_group", Json::array({"sell my art", both}));
  // With both providers connected Stripe is picked, and a status without a mode shows as test.
  EXPECT_EQ(picked(g), V{"stripe"});
  EXPECT_TRUE(option(g, "stripe").at("why").get<std::string>().ends_with(" \u00b7 connected (test)"));

  g = call("_pay_group",
           Json::array({"a site for my pottery workshop", Json{{"lemonsqueezy", Json{{"connected", true}}},
                                                               {"stripe", Json{{"missing", Json::array({"STRIPE_KEY"})}}}}}));
  // When Stripe is only missing keys, the connected provider is picked, and Stripe shows its
  // missing keys as needs.
  EXPECT_EQ(picked(g), V{"lemonsqueezy"});
  EXPECT_EQ(option(g, "stripe").at("badge"), "needs");
  EXPECT_EQ(option(g, "stripe").at("needs"), Json::array({"STRIPE_KEY"}));
  // The Turkish word for shop also counts as wanting payments.
  EXPECT_EQ(call("_wants_pay", Json::array({"bir mağaza"})), true);
  EXPECT_EQ(g.at("hint"), "The site links to a checkout in your own account; no key ever goes into the page.");
}

TEST_F(BuildCards, DeployGroup) {
  // A null deploy status picks none. The hosting options keep a needs badge but no needs list.
  Json g = call("_deploy_group", Json::array({nullptr}));
  EXPECT_EQ(picked(g), V{"none"});
  EXPECT_EQ(option(g, "none").at("badge"), "full");
  EXPECT_EQ(option(g, "netlify").at("badge"), "needs");
  EXPECT_FALSE(option(g, "netlify").contains("needs"));
  EXPECT_EQ(option(g, "netlify").at("why"), "free static hosting");
  EXPECT_EQ(g.at("hint"), "Qov shows it on this computer. To put it online later, pick a place and sign in to it once.");

  fakes::state().levels = {{"vercel", "beta"}};
  g = call("_deploy_group", Json::array({Json{{"vercel", Json{{"ready", true}}},
                                              {"netlify", Json{{"ready", true}, {"tool", false}, {"missing", {"a", "b"}}}},
                                              {"supabase", Json{{"ready", true}}}}}));
  // Even with targets ready, nothing is picked beyond none, so putting the site online stays a
  // separate choice.
  EXPECT_EQ(picked(g), V{"none"});
  EXPECT_EQ(option(g, "vercel").at("why"),
            "for Next.js sites \u00b7 connected \u00b7 beta: not yet run end to end on a real account");
  EXPECT_EQ(option(g, "vercel").at("readiness"), "beta");
  // tool false adds the install-helper text, and the missing names are copied to needs.
  EXPECT_EQ(option(g, "netlify").at("why"), "free static hosting \u00b7 Qov needs to install its helper first");
  EXPECT_EQ(option(g, "netlify").at("needs"), Json::array({"a", "b"}));
  EXPECT_FALSE(option(g, "none").contains("readiness"));
  EXPECT_EQ(g.at("hint"),
            "Qov shows it on this computer first. Putting it on Netlify is a separate step you approve after the build.");

  // A malformed row in the targets table makes the whole deploy group raise ValueError.
  fakes::state().targets["bad"] = Json::array({"Bad", "three fields", ""});
  EXPECT_THROW(call("_deploy_group", Json::array({nullptr})), py::ValueError);
  // The deploy status must be an object or null, and a string is rejected by name.
  EXPECT_NE(call.type_error("_deploy_group", Json::array({"x"})).find("'deploy'"), std::string::npos);
}

TEST_F(BuildCards, Pictures) {
  // Missing picture maker.
  Json images = call("_image_options", Json::array());
  // The options list is wrapped in an object so that picked can read it.
  EXPECT_EQ(picked(Json{{"options", images}}), V{"none"});
  EXPECT_EQ(images[0].at("badge"), "partial");
  EXPECT_EQ(images[0].at("label"), "Qov draws them (free)");
  EXPECT_EQ(images[0].at("why"), "free, once Qov has downloaded its picture maker (about 9 GB, in Get ready)");
  EXPECT_EQ(images[2].at("why"), "the most polished; about a cent per picture");
  Json art = call("_art_options", Json::array({"painted"}));
  // While the picture maker is missing, the painted default is not picked and vector art is picked
  // in its place.
  EXPECT_EQ(picked(Json{{"options", art}}), V{"vector"});
  EXPECT_EQ(art[1].at("badge"), "partial");
  EXPECT_EQ(art[2].at("badge"), "full");
  EXPECT_EQ(call("_local_pictures", Json::array()), false);

  install_picture_maker();
  images = call("_image_options", Json::array());
  // Once the maker is installed, local drawing is picked and its why drops the download wording.
  EXPECT_EQ(picked(Json{{"options", images}}), V{"local"});
  EXPECT_EQ(images[0].at("why"), "drawn on this computer, nothing to pay");
  EXPECT_EQ(picked(Json{{"options", call("_art_options", Json::array({"pixel"}))}}), V{"pixel"});
  // A default that matches no option leaves nothing picked.
  EXPECT_EQ(picked(Json{{"options", call("_art_options", Json::array({"oil"}))}}), V{});

  fakes::state().mflux_fails = true;  // a check that fails counts as installed
  EXPECT_EQ(call("_local_pictures", Json::array()), true);
  // The default art style must be a string, and a number is rejected by name.
  EXPECT_NE(call.type_error("_art_options", Json::array({1})).find("'default'"), std::string::npos);

  // The motion group picks prototype, and real frames carry the paid badge.
  const Json motion = call("_anim_group", Json::array());
  EXPECT_EQ(picked(motion), V{"prototype"});
  EXPECT_EQ(option(motion, "frames").at("badge"), "paid");
  EXPECT_EQ(motion.at("hint"), "Real frames need Pixel art and a PixelLab key (Settings, API Keys).");
  EXPECT_EQ(call("_image_tool", Json::array()), "qov-tool qov_image");
}

TEST_F(BuildCards, PhoneApps) {
  const Json rn = call("propose", Json::array({"rn_app", "a simple app"}));
  EXPECT_EQ(rn.at("title"), "Qov's plan for your iPhone and Android app");
  // The cross-platform card puts stack first and defaults to the tracker type with both platforms.
  EXPECT_EQ(ids(rn), (V{"stack", "platform", "type", "look", "palette", "features", "images", "language"}));
  EXPECT_EQ(picked(group(rn, "type")), V{"tracker"});
  EXPECT_EQ(picked(group(rn, "features")),
            (V{"onboarding", "list_detail", "add_edit", "charts", "settings", "dark_mode", "local_storage"}));
  EXPECT_EQ(group(rn, "stack").at("hint"), "Flutter and Kotlin Multiplatform are not wired into Qov yet.");
  EXPECT_EQ(picked(group(rn, "platform")), V{"both"});

  struct Case {
    std::string prompt;
    V platform;
    std::string type;
  };
  // A Mac or MacBook mention leaves no platform picked, and iPad picks universal. The Turkish
  // macera, which starts with mac, still gets iphone, so the match is on whole words.
  const std::vector<Case> cases = {
      {"an app for my iPad", {"universal"}, "tracker"},
      {"an app for my recipes", {"iphone"}, "content"},
      {"an iPhone app that syncs with my MacBook and iPad", {}, "tracker"},
      {"uygulama Mac'te de çalışsın", {}, "tracker"},
      {"bir macera uygulaması", {"iphone"}, "tracker"},
      {"another timer", {"iphone"}, "list"},
      {"a dark playful habit app", {"iphone"}, "tracker"},
  };
  for (const auto& c : cases) {
    const Json card = call("propose", Json::array({"ios_app", c.prompt}));
    EXPECT_EQ(picked(group(card, "platform")), c.platform) << c.prompt;
    EXPECT_EQ(picked(group(card, "type")), V{c.type}) << c.prompt;
    EXPECT_EQ(picked(group(card, "look")), V{"native"}) << c.prompt;
    const auto f = picked(group(card, "features"));
    // Widgets are never picked by default on the iOS card.
    EXPECT_EQ(std::find(f.begin(), f.end(), "widgets"), f.end());
  }
  const Json android = call("propose", Json::array({"android_app", "an app"}));
  // On Android the platform group is relabelled as the toolkit choice and picks compose, with an
  // empty hint.
  EXPECT_EQ(group(android, "platform").at("label"), "Built with");
  EXPECT_EQ(picked(group(android, "platform")), V{"compose"});
  EXPECT_EQ(group(android, "platform").at("hint"), "");
  EXPECT_EQ(group(android, "images").at("label"), "App icon and pictures");
}

TEST_F(BuildCards, Games) {
  struct Case {
    std::string vertical, prompt, genre, control;
  };
  // The same prompt can give a different genre by vertical, as the lava platformer shows. The iOS
  // cards use tap or drag controls, and the web cards keys or mouse.
  const std::vector<Case> cases = {
      {"ios_game", "a space shooter with aliens", "shooter", "drag"},
      {"ios_game", "a platformer where you jump over lava", "runner", "tap"},
      {"web_game", "a platformer where you jump over lava", "platformer", "keys"},
      {"ios_game", "angry birds with a slingshot", "launcher", "drag"},
      {"ios_game", "a simple touch game", "flyer", "tap"},
      {"web_game", "a shooter with a level select", "platformer", "keys"},
      {"ios_game", "a cozy game", "runner", "tap"},
      {"web_game", "a cozy game", "platformer", "keys"},
      {"ios_game", "a racing game", "runner", "tap"},
      {"web_game", "throw the ball", "launcher", "mouse"},
  };
  for (const auto& c : cases) {
    const Json card = call("propose", Json::array({c.vertical, c.prompt}));
    EXPECT_EQ(picked(group(card, "genre")), V{c.genre}) << c.prompt;
    EXPECT_EQ(picked(group(card, "controls")), V{c.control}) << c.prompt;
    // Every game card picks at least one feature.
    EXPECT_FALSE(picked(group(card, "features")).empty()) << c.prompt;
  }
  const Json ios = call("propose", Json::array({"ios_game", "a space shooter with aliens"}));
  EXPECT_EQ(ios.at("title"), "Qov's plan for your iPhone game");
  EXPECT_EQ(ids(ios),
            (V{"genre", "engine", "art", "controls", "orientation", "motion", "palette", "features", "language"}));
  // The iOS shooter's features include haptics, while the web card instead picks touch, pause and
  // embed.
  EXPECT_EQ(picked(group(ios, "features")),
            (V{"title", "score", "ramp", "powerups", "boss", "sfx", "music", "haptics", "gameover"}));
  EXPECT_EQ(picked(group(ios, "orientation")), V{"portrait"});
  EXPECT_EQ(group(ios, "engine").at("hint"), "For bigger 2D and 3D worlds with a level editor, use Vava Zuz.");
  EXPECT_EQ(option(group(ios, "controls"), "tilt").at("badge"), "partial");
  EXPECT_TRUE(group(ios, "art").at("note"));
  EXPECT_FALSE(group(ios, "motion").contains("note"));

  const Json web = call("propose", Json::array({"web_game", "a game"}));
  EXPECT_EQ(web.at("title"), "Qov's plan for your browser game");
  // The browser game swaps orientation for screen and adds deploy at the end.
  EXPECT_EQ(ids(web), (V{"genre", "engine", "art", "controls", "screen", "motion", "palette", "features", "language",
                         "deploy"}));
  EXPECT_EQ(group(web, "genre").at("options")[0].at("why"), "run and jump across the level, collect things, reach the end");
  EXPECT_EQ(picked(group(web, "screen")), V{"wide"});
  EXPECT_EQ(picked(group(web, "features")),
            (V{"title", "score", "levels", "sfx", "music", "touch", "pause", "gameover", "embed"}));
}

TEST_F(BuildCards, MacApp) {
  struct Case {
    std::string prompt, kind;
  };
  // Timer alone gives utility, but the longer timer prompt gives productivity. Imagery gives
  // media, and productivity is the fallback.
  const std::vector<Case> cases = {
      {"a pomodoro timer", "utility"},
      {"a timer that cannot stop", "productivity"},
      {"a photo editor", "media"},
      {"a server monitor", "dashboard"},
      {"imagery for my shop", "media"},
      {"a thing", "productivity"},
  };
  for (const auto& c : cases) {
    const Json card = call("propose", Json::array({"mac_app", c.prompt}));
    EXPECT_EQ(picked(group(card, "type")), V{c.kind}) << c.prompt;
  }
  const Json card = call("propose", Json::array({"mac_app", "a pomodoro timer"}));
  EXPECT_EQ(card.at("title"), "Qov's plan for your desktop app");
  EXPECT_EQ(ids(card), (V{"platform", "type", "look", "palette", "features", "images", "language"}));
  EXPECT_EQ(picked(group(card, "features")),
            (V{"toolbar", "drag_drop", "shortcuts", "settings", "dark_mode", "local_storage"}));
  EXPECT_EQ(picked(group(card, "platform")), V{"macos"});
  EXPECT_EQ(option(group(card, "platform"), "linux").at("badge"), "partial");
  // The desktop platform group has no own-words field, and Linux is only partly supported.
  EXPECT_FALSE(group(card, "platform").contains("other"));
}

TEST_F(BuildCards, CameraAi) {
  struct Case {
    std::string prompt, target, task;
  };
  // Target and task come from separate matches. The Turkish bird word picks drones, and the
  // Turkish phrase picks heatmap while the English heat map keeps count_line.
  const std::vector<Case> cases = {
      {"watch the traffic", "vehicles", "count_line"},
      {"people in the area", "people", "zone"},
      {"car speed", "vehicles", "speed"},
      {"a car and a person", "vehicles", "count_line"},
      {"nothing listed", "vehicles", "count_line"},
      {"kuş say", "drones", "count_line"},
      {"ısı haritası", "vehicles", "heatmap"},
      {"heat map", "vehicles", "count_line"},
      {"zone speed", "vehicles", "zone"},
      {"cards", "vehicles", "count_line"},
  };
  for (const auto& c : cases) {
    const Json card = call("propose", Json::array({"ai_app", c.prompt}));
    EXPECT_EQ(picked(group(card, "target")), V{c.target}) << c.prompt;
    EXPECT_EQ(picked(group(card, "task")), V{c.task}) << c.prompt;
  }
  const Json card = call("propose", Json::array({"ai_app", "count cars in neon sunset colours"}));
  EXPECT_EQ(card.at("title"), "Qov's plan for your camera AI project");
  EXPECT_EQ(ids(card), (V{"task", "target", "model", "source", "ui", "features", "palette", "language"}));
  // When a prompt names both neon and sunset, the palette comes out as mono.
  EXPECT_EQ(picked(group(card, "palette")), V{"mono"});
  EXPECT_EQ(picked(group(card, "features")).size(), 9u);
  // Nine features are picked by default, and snapshots is left off.
  EXPECT_FALSE(option(group(card, "features"), "snapshots").at("picked"));
  EXPECT_EQ(picked(group(card, "ui")), V{"web"});
}

TEST_F(BuildCards, Tables) {
  const Json palettes = call("PALETTES", Json::array());
  // There are fourteen palettes, and all but one end in white.
  EXPECT_EQ(palettes.size(), 14u);
  int white = 0;
  for (const auto& [name, row] : palettes.items()) white += row.at("colours").back() == "#ffffff";
  EXPECT_EQ(white, 13);
  // The eight verticals are the ones the propose tests cover: web, three apps, the cross-platform
  // app, two games and camera AI.
  EXPECT_EQ(call("VERTICALS", Json::array()).size(), 8u);
  // The dump fixes the language order as well as the names.
  EXPECT_EQ(call("LANGUAGES", Json::array()).dump(), R"({"en":"English","tr":"Turkish","de":"German","es":"Spanish"})");
}

}  // namespace
