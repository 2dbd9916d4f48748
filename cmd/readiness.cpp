// `qov readiness`: the verdict of a module (or one of its tools), a panel's strip, or every requirement with its
// state, printed as the server answers it.
#include "cmd/readiness.h"

#include <iostream>

#include "cmd/command.h"
#include "cmd/helpers.h"
#include "cmd/root.h"
#include "cmd/setup.h"
#include "internal/api/operation.h"

namespace qov::cmd {

namespace {

const char* kReadinessLong =
    "What a job still needs before it can work (a key, a connected account, a setting, a signing identity, an\n"
    "installed package), why, and where it is completed.\n"
    "\n"
    "  qov readiness --module web                  the module's verdict\n"
    "  qov readiness --module web --tool deploy    the verdict for one of its tools\n"
    "  qov readiness --panel projectSettings       a panel's readiness strip\n"
    "  qov readiness --requirements                every requirement with its state\n"
    "\n"
    "--lang tr gives the Turkish texts; any other language, English.";

// Adds nothing when the value is empty, so a flag left unset never reaches the query. The first
// pair gets '?' and each later pair gets '&'. For example, module "web" with tool "" and lang "tr"
// gives "/assistant/readiness?module=web&lang=tr".
void addQuery(std::string& path, const char* key, const std::string& value) {
  if (value.empty()) return;
  path += (path.find('?') == std::string::npos ? "?" : "&");
  path += std::string(key) + "=" + api::QueryEscape(value);
}

}  // namespace

// The first match decides the path, in this order: requirements, then panel, then module. So
// --tool is ignored beside --panel, and --screen is ignored beside --module. Only lang is appended
// whichever path was chosen.
Status readinessRun(const api::Client& c, std::ostream& out, const ReadinessQuery& q) {
  std::string path;
  if (q.requirements) {
    path = "/assistant/readiness/requirements";
  } else if (!q.panel.empty()) {
    // The panel id is escaped and used as a path segment rather than a query value, so a panel
    // name holding '/' or '?' stays one segment.
    path = "/assistant/readiness/panel/" + api::QueryEscape(q.panel);
    addQuery(path, "screen", q.screen);
  } else if (!q.module.empty()) {
    path = "/assistant/readiness";
    addQuery(path, "module", q.module);
    addQuery(path, "tool", q.tool);
  } else {
    return exitError(2, "give --module, --panel or --requirements");
  }
  addQuery(path, "lang", q.lang);
  auto answer = api::Send(c, api::Request::Get(path), api::AnyValue());
  // The server's error is returned as it is, and nothing is printed to `out` in that case.
  if (!answer) return answer.error();
  out << formatJSON(*answer) << "\n" << std::flush;
  return {};
}

void addReadinessCommand(Command& root) {
  root.add({
      .use = "readiness",
      .short_help = "What a module, a tool or a panel still needs before it can work",
      .long_help = kReadinessLong,
      .args = NoArgs,
      .flags = {flags::String("module", "The module id (web, gamedev, deploy, ...)"),
                flags::String("tool", "The tool's operation path, or a part of it"),
                flags::String("lang", "The language of the texts (tr or en)"),
                flags::String("panel", "A panel id of the desktop app"),
                flags::String("screen", "A screen of the panel"),
                flags::Bool("requirements", "Every requirement with its state")},
      .run = [](Command& c, const Args&) -> Status {
        // Positional aggregate initialisation follows ReadinessQuery's field order (module, tool,
        // lang, panel, screen, requirements), so reordering the struct's fields would silently
        // swap the flags.
        ReadinessQuery q{c.GetString("module"), c.GetString("tool"),   c.GetString("lang"),
                         c.GetString("panel"),  c.GetString("screen"), c.GetBool("requirements")};
        return readinessRun(readyClient(), std::cout, q);
      },
  });
}

}  // namespace qov::cmd
