/*
 * Implements the commands a building agent runs to use the tools listed in TOOL_USAGE. run()
 * checks the tool name, answers --help or -h from the table, and otherwise hands off to one
 * handler per tool. Each handler parses its arguments, checks them, keeps any file path inside the
 * working folder through inside(), and returns a ToolRun whose exit code is one of the four
 * constants below. Only qov_ask (a provider call) and qov_image (a local picture-maker process) do
 * outside work; the animate, backend and payments handlers check their options and then report not
 * ready. TOOLS and command() are built from the same TOOL_USAGE table, so a new tool needs an
 * entry there and a branch in run().
 */
#include "core/assistant/agent_tools/agent_tools.h"

#include "core/architect/providers.h"
#include "core/openai_compat/openai_compat.h"
#include "lib/fs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>


#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::assistant::agent_tools {

using qov::Json;

namespace {

// Exit codes of a ToolRun: usage() always returns kUsage and not_ready() always returns kNotReady.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotReady = 3;
// Passed as the process timeout for the picture maker; after it, qov_image stops the maker and
// reports failure.
constexpr std::chrono::minutes kPictureTimeout{15};

// A word as a POSIX shell reads it back: unchanged when it holds only safe characters, else in single quotes.
std::string shell_word(const std::string& s) {
  // An empty string is never plain, so it comes back as a pair of quotes that the shell reads as
  // an empty word.
  bool plain = !s.empty();
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == '@')) {
      plain = false;
    }
  }
  if (plain) return s;
  std::string out = "'";
  // Each single quote inside the word ends the quoting, adds an escaped quote and starts it again,
  // so it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Options of the form --name value and --flag, and the words that are no option, in order.
struct Parsed {
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  std::vector<std::string> words;
  std::string error;
};

// Reads the words left to right and stops at the first error, which leaves `error` set and the
// other fields filled only up to that point. A flag name written with =value is not taken as a
// flag, and it is an unknown option unless it is also valued. For example, {"--out", "a.png",
// "--size=512x512", "cat"} with valued {out, size} gives out=a.png, size=512x512 and words {cat}.
Parsed parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
             const std::set<std::string>& flags) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      p.words.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    // --name=value splits at the first '=', so the value may be empty or may itself contain '='.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (flags.count(name) > 0 && !value) {
      p.flags.insert(name);
    } else if (valued.count(name) > 0) {
      if (!value) {
        if (i + 1 >= args.size()) {
          p.error = "--" + name + " needs a value";
          return p;
        }
        // The next argument is taken as the value even when it starts with --.
        value = args[++i];
      }
      // A repeated option keeps its last value.
      p.options[name] = *value;
    } else {
      p.error = "unknown option --" + name;
      return p;
    }
  }
  return p;
}

ToolRun usage(const std::string& name, const std::string& problem) {
  // at() throws for a name that TOOL_USAGE lacks; each handler passes its own listed name.
  const std::string text = TOOL_USAGE().at(name).at("usage").get<std::string>();
  return {kUsage, "", name + ": " + problem + "\nusage: " + command(name) + " " + text + "\n"};
}

ToolRun not_ready(const std::string& name, const std::string& service) {
  return {kNotReady, "",
          name + ": not ready yet: this needs " + service +
              ", which Qov does not reach from here yet. Nothing was changed. Keep the fallback the brief describes "
              "and say so in your summary.\n"};
}

// A relative path that stays inside `cwd`, or none.
std::optional<std::filesystem::path> inside(const std::filesystem::path& cwd, const std::string& given) {
  const std::filesystem::path p(given);
  // The empty string and absolute paths are refused before normalising.
  if (given.empty() || p.is_absolute()) return std::nullopt;
  const std::filesystem::path norm = p.lexically_normal();
  // A path that normalises to the folder itself or starts with .. is refused: a/../../b normalises
  // to ../b.
  if (norm.empty() || *norm.begin() == ".." || norm == ".") return std::nullopt;
  // Nor through a link that leads out of the folder.
  if (!qov::fs::inside(cwd, cwd / norm)) return std::nullopt;
  return cwd / norm;
}

// Splits at the first 'x', and each number must use up its whole side: "512x768" gives 512 by 768,
// while "512x768px" fails. w and h may already be written when this returns false.
bool parse_size(const std::string& s, int& w, int& h) {
  const auto x = s.find('x');
  if (x == std::string::npos) return false;
  try {
    size_t a = 0;
    size_t b = 0;
    w = std::stoi(s.substr(0, x), &a);
    h = std::stoi(s.substr(x + 1), &b);
    if (a != x || b != s.size() - x - 1) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Both sides must lie in 256..2048 and be multiples of 16, so "500x512" fails on 500.
  return w >= 256 && h >= 256 && w <= 2048 && h <= 2048 && w % 16 == 0 && h % 16 == 0;
}

// The files an agent hands to qov_ask: at most this much of each is sent.
constexpr size_t kAskFileBytes = 200 * 1024;

// Parses by hand rather than with parse() because --file may repeat and every occurrence is kept
// in order.
ToolRun ask(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::string model_arg;
  std::vector<std::string> files;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Runs only after `a` has matched --name or --name=; in the second form, name.size() + 3 skips
    // the two dashes and the '='.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (a == "--" + name) {
        if (i + 1 >= args.size()) return std::nullopt;
        return args[++i];
      }
      return a.substr(name.size() + 3);  // --name=value
    };
    if (a == "--model" || a.starts_with("--model=")) {
      auto v = value("model");
      if (!v) return usage("qov_ask", "--model needs a value");
      model_arg = *v;
    } else if (a == "--file" || a.starts_with("--file=")) {
      auto v = value("file");
      if (!v) return usage("qov_ask", "--file needs a value");
      files.push_back(*v);
    } else if (a.starts_with("--")) {
      return usage("qov_ask", "unknown option " + a);
    } else {
      words.push_back(a);
    }
  }
  // The provider is the text before the first '/', so the model id may hold slashes: p/x/y gives
  // provider p and model x/y.
  const size_t slash = model_arg.find('/');
  if (slash == std::string::npos || slash == 0) return usage("qov_ask", "--model <provider>/<model id> is required");
  // The task must be exactly one non-empty word, so the agent has to quote a multi-word task.
  if (words.size() != 1 || words[0].empty()) return usage("qov_ask", "give the task as one quoted text");
  const std::string provider = model_arg.substr(0, slash);
  const std::string model = model_arg.substr(slash + 1);
  // A provider in kProviderIds is called through call_provider; any other provider must be an
  // openai_compat preset and goes through complete().
  const bool known = std::find(std::begin(core::architect::kProviderIds), std::end(core::architect::kProviderIds),
                               provider) != std::end(core::architect::kProviderIds);
  if (!known && !core::openai_compat::is_preset(std::string_view(provider))) {
    return usage("qov_ask", "unknown provider " + py::repr_str(provider));
  }
  std::string user = words[0];
  // Each file is appended under its own header line, and the first file that is refused or cannot
  // be read ends the run with no call made.
  for (const auto& f : files) {
    const auto path = inside(cwd, f);
    if (!path) return usage("qov_ask", "--file must be a path inside the project folder");
    auto text = qov::fs::read_file(*path);
    if (!text) return {kFailed, "", "qov_ask: cannot read " + f + ": " + text.error().message() + "\n"};
    // Files longer than kAskFileBytes keep only their first 200 KiB and are marked as cut.
    std::string body = text->size() > kAskFileBytes ? text->substr(0, kAskFileBytes) + "\n[... cut]" : *text;
    user += "\n\n--- " + f + " ---\n" + body;
  }
  const std::string system =
      "You answer one request from a software agent. Reply in plain text only: you cannot run tools, read other "
      "files or change anything, so say what to do and give any code in full.";
  try {
    const std::string answer = known ? core::architect::call_provider(provider, model, system, user)
                                     : core::openai_compat::complete(provider, model, system, user);
    // The answer always ends with a newline. A ValueError below is reported as not ready (exit 3)
    // and any other std::exception as a failure (exit 1).
    return {kDone, answer.ends_with("\n") ? answer : answer + "\n", ""};
  } catch (const py::ValueError& e) {  // no key for the provider, or a model it refuses
    return not_ready("qov_ask", provider + " with a key (" + std::string(e.what()) + ")");
  } catch (const std::exception& e) {
    return {kFailed, "", "qov_ask: " + std::string(e.what()) + "\n"};
  }
}

ToolRun image(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  // Two spellings: --prompt/--out/--size/--provider, and the team brief's "<prompt>" <out.png> --width W
  // --height H [--gpt <model>].
  Parsed p = parse(args, {"prompt", "out", "size", "provider", "width", "height", "gpt"}, {});
  if (!p.error.empty()) return usage("qov_image", p.error);
  // Bare words fill prompt first and then out, but only for keys not already given as options: "a
  // cat" cat.png fills both, and with --prompt given, the first word becomes out.
  for (const char* key : {"prompt", "out"}) {
    if (!p.words.empty() && !p.options.count(key)) {
      p.options[key] = p.words.front();
      p.words.erase(p.words.begin());
    }
  }
  if (!p.words.empty()) return usage("qov_image", "unexpected word " + py::repr_str(p.words[0]));
  // Width and height are joined into size so that parse_size checks them: --width 512 --height 768
  // becomes "512x768".
  if (p.options.count("width") || p.options.count("height")) {
    if (!p.options.count("width") || !p.options.count("height") || p.options.count("size")) {
      return usage("qov_image", "give --width and --height together, or --size");
    }
    p.options["size"] = p.options.at("width") + "x" + p.options.at("height");
  }
  // --gpt selects the gpt provider and conflicts with any other --provider value.
  if (p.options.count("gpt")) {
    if (p.options.count("provider") && p.options.at("provider") != "gpt") {
      return usage("qov_image", "--gpt and --provider " + p.options.at("provider") + " disagree");
    }
    p.options["provider"] = "gpt";
  }
  if (!p.options.count("prompt") || p.options.at("prompt").empty()) return usage("qov_image", "--prompt is required");
  if (!p.options.count("out")) return usage("qov_image", "--out is required");
  const auto out = inside(cwd, p.options.at("out"));
  if (!out) return usage("qov_image", "--out must be a path inside the project folder");
  // The extension comparison is case-sensitive, so a name ending in .PNG is refused.
  if (out->extension() != ".png") return usage("qov_image", "--out must name a .png file");
  // Without --size the picture is 1024 by 1024.
  int w = 1024;
  int h = 1024;
  if (p.options.count("size") && !parse_size(p.options.at("size"), w, h)) {
    return usage("qov_image", "--size must be <width>x<height>, each 256 to 2048 and a multiple of 16");
  }
  const std::string provider = p.options.count("provider") ? p.options.at("provider") : "local";
  // The gpt provider always ends as not ready, after all the option checks have passed.
  if (provider == "gpt") return not_ready("qov_image", "an image service on the user's own key");
  if (provider != "local") return usage("qov_image", "--provider must be local or gpt");

  // The picture maker's folder comes at run time from the MFLUX_VENV function of the
  // core.components module in the registry; a result that is not a string counts as not installed.
  const sdk::Function* venv_of = sdk::Registry::instance().find("core.components", "MFLUX_VENV");
  if (venv_of == nullptr) return {kFailed, "", "qov_image: the components module is not loaded\n"};
  const Json venv = (*venv_of)(sdk::Args{});
  const std::filesystem::path maker =
      std::filesystem::path(venv.is_string() ? venv.get<std::string>() : "") / "bin" / "mflux-generate";
  std::error_code ec;
  if (!venv.is_string() || !std::filesystem::exists(maker, ec)) {
    return {kNotReady, "",
            "qov_image: not ready yet: the local picture maker is not installed (Qov downloads it in Get ready). "
            "Nothing was drawn. Keep plain colour blocks and say so in your summary.\n"};
  }
  // Creates the output's folder so that the maker can write the file there.
  std::filesystem::create_directories(out->parent_path(), ec);
  qov::proc::Options opts;
  opts.argv = {maker.string(), "--model",  "schnell",           "--steps", "4",
               "--prompt",     p.options.at("prompt"), "--width", std::to_string(w),
               "--height",     std::to_string(h),      "--output", out->string()};
  opts.cwd = cwd;
  // Secrets are scrubbed from the child's environment, the run is stopped after kPictureTimeout,
  // and captured output is capped at 256 KiB.
  opts.scrub_secrets = true;
  opts.timeout = kPictureTimeout;
  opts.output_cap = 256 * 1024;
  auto done = qov::proc::run(opts);
  if (!done) return {kFailed, "", "qov_image: " + done.error().message() + "\n"};
  if (done->timed_out) return {kFailed, "", "qov_image: the picture maker took too long and was stopped\n"};
  // Success needs both a successful exit and the output file on disk; otherwise the maker's
  // standard error is passed on.
  if (!done->success() || !std::filesystem::exists(*out, ec)) {
    return {kFailed, "", "qov_image: the picture maker failed:\n" + done->err};
  }
  // Prints the picture's path relative to the working folder, such as art/hero.png.
  return {kDone, out->lexically_relative(cwd).string() + "\n", ""};
}

// Checks only that --hero names a regular file inside the folder; a call that passes the checks
// always ends as not ready.
ToolRun animate(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  const Parsed p = parse(args, {"hero", "moves"}, {});
  if (!p.error.empty()) return usage("qov_animate", p.error);
  if (!p.words.empty()) return usage("qov_animate", "unexpected word " + py::repr_str(p.words[0]));
  if (!p.options.count("hero")) return usage("qov_animate", "--hero is required");
  const auto hero = inside(cwd, p.options.at("hero"));
  std::error_code ec;
  if (!hero || !std::filesystem::is_regular_file(*hero, ec)) {
    return usage("qov_animate", "--hero must name the hero's picture inside the project folder");
  }
  return not_ready("qov_animate", "PixelLab on the user's own subscription");
}

ToolRun backend(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  const Parsed p = parse(args, {"target", "provider"}, {});
  if (!p.error.empty()) return usage("qov_backend", p.error);
  // --target and --provider exclude each other, and each accepts just two values.
  if (p.options.count("target") && p.options.count("provider")) {
    return usage("qov_backend", "give --target or --provider, not both");
  }
  if (p.options.count("target") && p.options.at("target") != "qov" && p.options.at("target") != "own") {
    return usage("qov_backend", "--target must be qov or own");
  }
  if (p.options.count("provider") && p.options.at("provider") != "pocketbase" &&
      p.options.at("provider") != "firebase") {
    return usage("qov_backend", "--provider must be pocketbase or firebase");
  }
  if (p.words.empty()) return usage("qov_backend", "say setup or check");
  const std::string& action = p.words[0];
  // setup needs qov-tables.json as a regular file directly in the working folder; both setup and
  // check accept exactly one word.
  if (action == "setup") {
    if (p.words.size() != 1) return usage("qov_backend", "setup takes no file: it reads qov-tables.json");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cwd / "qov-tables.json", ec)) {
      return usage("qov_backend", "setup reads qov-tables.json, which is not in this folder");
    }
  } else if (action != "check" || p.words.size() != 1) {
    return usage("qov_backend", "say setup or check");
  }
  // Picks the service to name: pocketbase or firebase name the user's project, --target qov names
  // Qov's test database, and no option or --target own names Supabase.
  const std::string provider = p.options.count("provider") ? p.options.at("provider") : "supabase";
  const std::string service = provider == "pocketbase" ? "the user's PocketBase server"
                              : provider == "firebase" ? "the user's Firebase project"
                              : p.options.count("target") && p.options.at("target") == "qov"
                                  ? "Qov's own test database"
                                  : "the user's Supabase project";
  return not_ready("qov_backend", service);
}

ToolRun payments(const std::vector<std::string>& args, const std::filesystem::path&) {
  const Parsed p = parse(args, {"name", "price", "currency", "interval", "description", "provider"}, {});
  if (!p.error.empty()) return usage("qov_payments", p.error);
  if (p.words.size() != 1) return usage("qov_payments", "say create or offers");
  const std::string& action = p.words[0];
  const std::string provider = p.options.count("provider") ? p.options.at("provider") : "";
  if (!provider.empty() && provider != "stripe" && provider != "lemonsqueezy") {
    return usage("qov_payments", "--provider must be stripe or lemonsqueezy");
  }
  // create needs non-empty name, price and currency options and refuses the lemonsqueezy provider.
  if (action == "create") {
    if (provider == "lemonsqueezy") return usage("qov_payments", "create makes Stripe offers only");
    for (const char* need : {"name", "price", "currency"}) {
      if (!p.options.count(need) || p.options.at(need).empty()) {
        return usage("qov_payments", std::string("create needs --") + need);
      }
    }
    try {
      size_t used = 0;
      // stod must use the whole text and give more than 0: "9.90" passes, while "9,90", "0" and a
      // NaN fail.
      const double price = std::stod(p.options.at("price"), &used);
      if (used != p.options.at("price").size() || !(price > 0)) throw std::invalid_argument("price");
    } catch (const std::exception&) {
      return usage("qov_payments", "--price must be an amount above 0, like 9.90");
    }
    if (p.options.count("interval") && p.options.at("interval") != "month" && p.options.at("interval") != "year") {
      return usage("qov_payments", "--interval must be month or year");
    }
  } else if (action != "offers") {
    return usage("qov_payments", "say create or offers");
  }
  // create always names Stripe; offers names the store chosen by --provider, or both stores when
  // none is given.
  return not_ready("qov_payments", action == "create" || provider == "stripe" ? "the user's Stripe account"
                                   : provider == "lemonsqueezy"              ? "the user's Lemon Squeezy store"
                                                                             : "the user's Stripe or Lemon Squeezy account");
}

}  // namespace

// Built once from TOOL_USAGE's keys, so each command line reflects own_program() at the first
// call.
const Json& TOOLS() {
  static const Json t = [] {
    Json out = Json::object();
    for (const auto& [name, unused] : TOOL_USAGE().items()) out[name] = command(name);
    return out;
  }();
  return t;
}

// The table that run(), usage(), command() and TOOLS all read; its usage text appears in errors
// and in --help output.
const Json& TOOL_USAGE() {
  static const Json t = {
      {"qov_image",
       {{"does", "draws one picture on this computer (or, with --provider gpt, with an image service)"},
        {"usage", "--prompt \"<what to draw>\" --out <file.png> [--size <width>x<height>] [--provider local|gpt]"}}},
      {"qov_animate",
       {{"does", "draws the hero's animation frames with PixelLab, next to the hero's picture"},
        {"usage", "--hero <hero.png> [--moves idle,run,jump,attack,hurt]"}}},
      {"qov_backend",
       {{"does",
         "sets up the tables of qov-tables.json (and supabase/schema.sql) and writes qov-backend.js, or checks them"},
        {"usage", "[--target qov|own | --provider pocketbase|firebase] setup | check"}}},
      {"qov_payments",
       {{"does", "makes payment offers with checkout links, or lists them"},
        {"usage",
         "create --name \"<name>\" --price <amount> --currency <code> [--interval month|year] [--description "
         "\"<one line>\"] | offers [--provider stripe|lemonsqueezy] (offers of every connected account by default)"}}},
      {"qov_ask",
       {{"does", "asks a text-only model of a connected provider one question and prints its answer"},
        {"usage", "--model <provider>/<model id> \"<the task>\" [--file <path> ...]"}}}};
  return t;
}

// Throws KeyError for a name that TOOL_USAGE lacks.
std::string command(const std::string& name) {
  if (!TOOL_USAGE().contains(name)) throw py::KeyError(py::repr_str(name));
  const std::filesystem::path self = qov::fs::own_program();
  // When this process's file is named qov-server, its full path is used, shell-quoted so the
  // command can be pasted: "/opt/my apps/qov-server" becomes '/opt/my apps/qov-server' tool
  // qov_image. Otherwise the bare name qov-server is used.
  const std::string program = self.filename() == "qov-server" ? shell_word(self.string()) : "qov-server";
  return program + " tool " + name;
}

ToolRun run(const std::string& name, const std::vector<std::string>& args, const std::filesystem::path& cwd_in) {
  // The folder is made absolute first, so that inside() and lexically_relative compare absolute
  // paths.
  const std::filesystem::path cwd = std::filesystem::absolute(cwd_in);
  if (!TOOL_USAGE().contains(name)) return {kUsage, "", "no tool named " + py::repr_str(name) + "\n"};
  // --help or -h anywhere in the arguments wins, even when it stands where an option's value would
  // go.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      return {kDone, command(name) + " " + TOOL_USAGE().at(name).at("usage").get<std::string>() + "\n" +
                         TOOL_USAGE().at(name).at("does").get<std::string>() + "\n",
              ""};
    }
  }
  if (name == "qov_image") return image(args, cwd);
  if (name == "qov_animate") return animate(args, cwd);
  if (name == "qov_backend") return backend(args, cwd);
  if (name == "qov_ask") return ask(args, cwd);
  // Any remaining known name is qov_payments.
  return payments(args, cwd);
}

Json to_json(const ToolRun& r) { return Json{{"exit", r.exit}, {"out", r.out}, {"err", r.err}}; }

}  // namespace core::assistant::agent_tools
