// A privacy policy and terms of service for the project, for the developer to review: privacy.html and terms.html
// beside a website's pages, legal/privacy-policy.md and legal/terms-of-service.md for an app. Pages that are already
// there are kept as they are.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/tools/auto_assets/auto_assets.h"
#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::tools::auto_privacy_terms {

using qov::Json;
namespace stdfs = std::filesystem;

namespace {

// The two texts as sections: (heading, paragraph).
using Sections = std::vector<std::pair<std::string, std::string>>;

// The sections appear in this order in the output; app and dev are spliced into the text as given.
Sections privacy_sections(const std::string& app, const std::string& dev) {
  return {
      {"What we collect",
       app + " keeps the information you enter in the app to provide its features. " + dev +
           " does not sell your information and does not use it for advertising."},
      {"How it is stored",
       "Your information is stored on your device and, where the app offers an account or sync, with the service "
       "that provides it, protected in transit by encryption."},
      {"Your choices",
       "You can delete your information at any time by removing it in the app or deleting the app. You can ask " +
           dev + " for a copy of your information or for its deletion."},
      {"Children", app + " is not directed at children under 13 and does not knowingly collect their information."},
      {"Changes", "When this policy changes, the new version is published here."},
  };
}

// The app's name also appears in the first heading, so it passes through escaping or Markdown
// along with the rest.
Sections terms_sections(const std::string& app, const std::string& dev) {
  return {
      {"Using " + app, "By using " + app + " you agree to these terms. If you do not agree, do not use the app."},
      {"Your content", "You keep the rights to what you create in " + app + " and are responsible for it."},
      {"Acceptable use", "Do not use " + app + " to break the law, to harm others or to disrupt the service."},
      {"No warranty",
       app + " is provided as it is, without warranties of any kind. " + dev +
           " is not liable for damages arising from its use, as far as the law allows."},
      {"Changes", "These terms may change; continuing to use " + app + " means accepting the new terms."},
  };
}

// The title, every heading and every paragraph go through escape_markup, so an app named "A&B" is
// escaped wherever it appears.
std::string as_html(const std::string& title, const Sections& sections) {
  std::string out = "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
                    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n  <title>" +
                    escape_markup(title) + "</title>\n</head>\n<body>\n  <main>\n    <h1>" + escape_markup(title) +
                    "</h1>\n";
  for (const auto& [h, p] : sections) {
    out += "    <h2>" + escape_markup(h) + "</h2>\n    <p>" + escape_markup(p) + "</p>\n";
  }
  return out + "  </main>\n</body>\n</html>\n";
}

// Markdown output writes the title and sections as they are, without escaping.
std::string as_markdown(const std::string& title, const Sections& sections) {
  std::string out = "# " + title + "\n";
  for (const auto& [h, p] : sections) out += "\n## " + h + "\n\n" + p + "\n";
  return out;
}

}  // namespace

Json generate_legal_pages(const stdfs::path& workspace, const std::string& app_name,
                          const std::string& developer_name) {
  const stdfs::path root = project_root(workspace);
  // A blank app name falls back to the project folder's name: a root of "/work/notes" gives
  // "notes".
  const std::string app = py::strip(app_name).empty() ? root.filename().string() : py::strip(app_name);
  const std::string dev = py::strip(developer_name).empty() ? "the developer" : py::strip(developer_name);
  // Only the web type gets HTML; every other type, "unknown" included, gets Markdown under legal/.
  const bool web = core::tools::auto_assets::detect_project_type(root) == "web";
  // When web_folder returns an empty path, the HTML pages land at the project's top.
  const stdfs::path folder = web ? web_folder(root) : stdfs::path("legal");
  const stdfs::path privacy = folder / (web ? "privacy.html" : "privacy-policy.md");
  const stdfs::path terms = folder / (web ? "terms.html" : "terms-of-service.md");
  const std::string privacy_title = app + " Privacy Policy";
  const std::string terms_title = app + " Terms of Service";
  // Both pages are built from the same app and dev values, so their names and wording agree.
  create_inside(root, privacy,
                web ? as_html(privacy_title, privacy_sections(app, dev))
                    : as_markdown(privacy_title, privacy_sections(app, dev)));
  create_inside(root, terms,
                web ? as_html(terms_title, terms_sections(app, dev)) : as_markdown(terms_title, terms_sections(app, dev)));
  // Paths are reported joined to the root; success is true on every path through this function.
  return Json{{"success", true}, {"privacy_path", (root / privacy).string()}, {"terms_path", (root / terms).string()}};
}

// developer_name defaults to "the developer", which is the same text used when a blank name is
// passed.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_privacy_terms",
          {def("generate_legal_pages", &generate_legal_pages, arg("workspace"), arg("app_name"),
               arg("developer_name") = "the developer")},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_privacy_terms
