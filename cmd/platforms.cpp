// `qov platforms`: the local server's integrations with outside hosting and backend providers — deploys to
// Netlify, Cloudflare Pages, AWS, Google Cloud and Azure, their listings and status, a DynamoDB table, and a
// project's PocketBase or Nhost backend. The server holds whatever each provider needs; nothing is sent or kept
// here but the request.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/client.h"
#include "internal/api/raw.h"
#include "lib/go/fmt.h"
#include "lib/go/json.h"

namespace qov::cmd {

namespace {

// The divider printed under the title of every list and every titled backend answer.
constexpr const char* kPlatformsRule = "─────────────────────────────";

// Help text for the platforms group. It is only displayed, and no routing is built from it.
constexpr const char* kPlatformsLong =
    "Reach outside hosting and backend platforms through the local server.\n"
    "\n"
    "Deploy platforms:\n"
    "  Netlify      web deploys through the Netlify API\n"
    "  Cloudflare   Cloudflare Pages (static sites and Workers)\n"
    "  AWS          Lambda functions, S3 static hosting and DynamoDB tables\n"
    "  GCP          Cloud Run containers and Cloud Functions\n"
    "  Azure        Functions and Static Web Apps\n"
    "\n"
    "Backend platforms:\n"
    "  PocketBase   a self-hosted backend on SQLite\n"
    "  Nhost        managed PostgreSQL with Hasura GraphQL\n"
    "\n"
    "Subcommands:\n"
    "  list\n"
    "  netlify deploy, cloudflare deploy, aws deploy-lambda, aws deploy-s3,\n"
    "  gcp deploy-cloudrun, gcp deploy-function, azure deploy-function, azure deploy-static\n"
    "  pocketbase collections, nhost tables";

// Where a JSON text's value starts past blanks.
size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  // Stops at the first non-blank character or at s.size(), so callers must check i < s.size()
  // before reading s[i].
  return i;
}

// The end of the JSON value that starts at `i` (a well-formed text: the whole answer decoded before).
size_t valueEnd(std::string_view s, size_t i) {
  // When i is at or past the end, the value is empty: i comes back unchanged and the caller's
  // substring is empty.
  if (i >= s.size()) return i;
  // In a string, the character after each backslash is skipped so an escaped quote does not end
  // it. For `"a\"b",` from 0, index 2 skips to 3, and the quote at 5 returns 6.
  if (s[i] == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return i + 1;
    }
    // An unterminated string runs to the end of the text.
    return s.size();
  }
  // Braces and brackets share one depth counter, which is enough because a well-formed text nests
  // them properly.
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') {
        // A string inside a container is jumped over whole, so a bracket inside it such as "a}"
        // never changes depth. The -1 is needed because the loop's ++i then steps onto the
        // character just past the string.
        i = valueEnd(s, i) - 1;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if (s[i] == '}' || s[i] == ']') {
        // Returns one past the bracket that closes the opening one. For `{"a":[1]}` from 0, depth
        // goes 1, 2, 1, 0 and the result is 9.
        if (--depth == 0) return i + 1;
      }
    }
    // An unbalanced container runs to the end of the text.
    return s.size();
  }
  // Scalars such as numbers, true, false and null end at the first comma, closing bracket or
  // blank. For `12,` the result is the comma's index, 2.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n' &&
         s[i] != '\t' && s[i] != '\r') {
    ++i;
  }
  return i;
}

// The text of the top-level member `key` of a JSON object as the server wrote it; empty when it is absent (the
// last one when the key repeats, as a decoder keeps it).
std::string rawMember(std::string_view s, std::string_view key) {
  // Stays empty unless a key matches, and the caller then prints an empty line.
  std::string found;
  size_t i = skipBlanks(s, 0);
  // Any answer that is not an object, such as an array, null or blank text, yields empty.
  if (i >= s.size() || s[i] != '{') return found;
  i = skipBlanks(s, i + 1);
  // Walks only top-level members in order. It stops when the next character is not a quote, as at
  // the closing brace of `{}`.
  while (i < s.size() && s[i] == '"') {
    const size_t key_end = valueEnd(s, i);
    // The key is decoded before comparing, so a key written with escapes still matches its plain
    // text.
    auto name = go::json::Unmarshal(s.substr(i, key_end - i));
    i = skipBlanks(s, key_end);
    // On text with no colon after a key, the walk stops and keeps whatever match it has already
    // found.
    if (i >= s.size() || s[i] != ':') break;
    const size_t start = skipBlanks(s, i + 1);
    const size_t end = valueEnd(s, start);
    // Each match overwrites the last one, so the final repeat wins. The value keeps its written
    // spacing: `{"data": [1, 2]}` with key data gives `[1, 2]`.
    if (name.ok() && name->is_string() && name->get<std::string>() == key) found = std::string(s.substr(start, end - start));
    i = skipBlanks(s, end);
    // Nested members are never visited as keys, because valueEnd has already jumped over each
    // whole value.
    if (i < s.size() && s[i] == ',') i = skipBlanks(s, i + 1);
  }
  return found;
}

// Empty for a non-object, an absent key, or a value that is not a string; a numeric id gives empty
// too.
std::string textOf(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for the literal boolean true. The string "true", the number 1 or an absent member all
// count as false.
bool flagOf(const Json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// One request of a platforms command: the answer decoded, and its raw text for the members printed as written.
struct Answer {
  // The first JSON value of the answer, which request guarantees is null, an object or an array.
  Json value;
  // The whole body as received, kept so rawMember can print a member exactly as the server wrote
  // it.
  std::string raw;
};

// Send and decode errors pass through in.failed, while a missing client's error is returned as it
// is.
Result<Answer> request(thin::Input& in, std::string_view method, const std::string& path,
                       const std::optional<Json>& body = std::nullopt) {
  auto c = in.client();
  if (!c) return c.error();
  auto raw = api::SendRaw(*c, method, path, body);
  if (!raw) return in.failed(raw.error());
  auto decoded = go::json::DecodeFirst(*raw);
  if (!decoded) return in.failed(decoded.error());
  // A bare string or number answer is rejected here, so every caller may treat value as null, an
  // object or an array.
  if (!decoded->is_null() && !decoded->is_object() && !decoded->is_array()) {
    return in.failed(Error("json: cannot unmarshal the answer into the expected record"));
  }
  // The raw text is moved only after it has been decoded.
  return Answer{std::move(*decoded), std::move(*raw)};
}

// Built positionally in addPlatformsCommands, so the field order must match those initializers;
// image is left false everywhere except gcp deploy-cloudrun.
struct DeployRow {
  std::string group;
  std::string use;
  std::string short_help;
  std::string progress;
  std::string route;  // before the project number
  std::string label;  // the address line's
  // The error format, with %w, handed to the row.
  std::string fails;
  // When set, adds an --image flag, refuses to run without it, and appends it to the path as a
  // query.
  bool image = false;
};

// Each deploy row takes -p and optionally --image, checks both before any request, prints the
// progress line, then POSTs to route plus id.
Spec deployCommand(const DeployRow& row) {
  std::vector<FlagSpec> flags = {flags::Int64("project", "Project ID").Short("p")};
  if (row.image) flags.push_back(flags::String("image", "Container image URL (required)"));
  return thin::Row<void>{
      .use = row.use,
      .short_help = row.short_help,
      .args = ArbitraryArgs,
      .flags = flags,
      .call =
          [row](thin::Input& in) -> Status {
            const int64_t id = in.number64("project");
            // A zero id means -p was absent or given as 0, and either way the row is refused
            // before any request.
            if (id == 0) return in.refuse("-p (project ID) is required");
            if (row.image && in.text("image").empty()) return in.refuse("--image is required");
            // The client is taken here so a missing client fails before the progress line; request
            // takes it again.
            auto c = in.client();
            if (!c) return c.error();
            go::Printf("%s\n", row.progress);
            // Routes end in a slash, so "/aws/deploy/lambda/" with -p 7 becomes
            // "/aws/deploy/lambda/7".
            std::string path = row.route + std::to_string(id);
            if (row.image) path += "?image=" + api::QueryEscape(in.text("image"));
            auto a = request(in, "POST", path);
            if (!a) return a.error();
            // A success that is false or absent prints the server's message after ✗ and still
            // returns an empty status.
            if (!flagOf(a->value, "success")) {
              go::Printf("✗ %s\n", textOf(a->value, "message"));
              return {};
            }
            go::Printf("✓ %s\n", textOf(a->value, "message"));
            // The address line appears only when url is non-empty; for lambda it reads "  ARN:
            // <url>".
            if (!textOf(a->value, "url").empty()) go::Printf("  %s: %s\n", row.label, textOf(a->value, "url"));
            return {};
          },
      .fails = row.fails,
  };
}

// Also built positionally, in the order use, short_help, route, title, empty, fails, line.
struct ListRow {
  std::string use, short_help, route, title, empty, fails;
  // Prints one element of the listed array and is called once per element, in order.
  std::function<void(const Json&)> line;
};

// Each list row GETs its route, prints the title and rule, then either the empty line or one call
// of line per element.
Spec listCommand(const ListRow& row) {
  return thin::Row<void>{
      .use = row.use,
      .short_help = row.short_help,
      .args = ArbitraryArgs,
      .call =
          [row](thin::Input& in) -> Status {
            auto a = request(in, "GET", row.route);
            if (!a) return a.error();
            go::Printf("%s\n%s\n", row.title, kPlatformsRule);
            // An object or null answer is treated the same as [] and prints the empty message.
            if (!a->value.is_array() || a->value.empty()) {
              go::Printf("%s\n", row.empty);
              return {};
            }
            for (const Json& e : a->value) row.line(e);
            return {};
          },
      .fails = row.fails,
  };
}

// A backend call whose answer carries `success` and a raw member: printed under a title, or refused with the
// server's `error`.
Spec backendCommand(std::string use, std::string short_help, int nargs, std::string fails,
                    std::function<std::pair<std::string, std::optional<Json>>(thin::Input&)> build,
                    std::string member, std::string title, bool refuse_failure) {
  // build supplies the path and an optional body, and the body's presence picks POST over GET. The
  // member named `member` is printed raw from the answer text.
  return thin::Row<void>{
      .use = std::move(use),
      .short_help = std::move(short_help),
      .args = ExactArgs(nargs),
      .call =
          [=](thin::Input& in) -> Status {
            auto [path, body] = build(in);
            auto a = request(in, body ? "POST" : "GET", path, body);
            if (!a) return a.error();
            // With refuse_failure false, as for nhost sql and graphql, the member is printed
            // whatever success says.
            if (refuse_failure && !flagOf(a->value, "success")) {
              // This error is built here rather than through in.failed, and its text is "error: "
              // followed by the server's error, which is empty when absent.
              return Error("error: " + textOf(a->value, "error"));
            }
            // An empty title, as for query, sql and graphql, prints only the member with no
            // header.
            if (!title.empty()) go::Printf("%s\n%s\n", title, kPlatformsRule);
            // An absent member prints an empty line.
            go::Printf("%s\n", rawMember(a->raw, member));
            return {};
          },
      .fails = std::move(fails),
  };
}

// Fixed text with no request.
void printList(thin::Input&) {
  const char* lines[] = {
      "Supported Platforms",
      "─────────────────────────────────────",
      "",
      "  Deploy Platforms:",
      "    Vercel           Web deploy (React, Next.js, Vue, Svelte, HTML)",
      "    Netlify          Web deploy via Netlify API",
      "    Cloudflare       Cloudflare Pages (static + Workers)",
      "    GitHub Pages     Static site hosting via GitHub",
      "    AWS              Lambda + S3 Static Hosting + DynamoDB",
      "    GCP              Cloud Run + Cloud Functions",
      "    Azure            Functions + Static Web Apps",
      "    TestFlight       iOS beta distribution",
      "",
      "  Backend Platforms:",
      "    Supabase         Managed PostgreSQL + Auth + Storage",
      "    Firebase         Google BaaS (Firestore, Auth, etc.)",
      "    PocketBase       Self-hosted BaaS (SQLite)",
      "    Nhost            Managed PostgreSQL + Hasura GraphQL",
      "    Neon             Serverless PostgreSQL",
      "    Upstash          Serverless Redis + Kafka",
      "",
      "  Configure: qov deploy credentials set --<platform>-token <token>",
      "  Deploy:    qov platforms netlify deploy -p <project-id>",
  };
  for (const char* line : lines) go::Printf("%s\n", line);
}

}  // namespace

void addPlatformsCommands(Command& root) {
  Command& platforms = root.add({
      .use = "platforms",
      .short_help = "Manage platform integrations (Netlify, Cloudflare, PocketBase, Nhost)",
      .long_help = kPlatformsLong,
  });
  // The list row's call does nothing; its output comes from printList, given as .print.
  platforms.add(thin::Row<void>{
      .use = "list",
      .short_help = "Show all supported platforms",
      .args = ArbitraryArgs,
      .call = [](thin::Input&) -> Status { return {}; },
      .print = printList,
  });

  Command& netlify = platforms.add({.use = "netlify", .short_help = "Netlify commands (deploy, sites, status)"});
  netlify.add(deployCommand({"netlify", "deploy", "Deploy a project to Netlify", "Deploying to Netlify...",
                             "/netlify/deploy/", "URL", "netlify deploy failed: %w"}));
  // The id is cut to its first 8 characters; substr returns a shorter id whole and an empty one as
  // empty.
  netlify.add(listCommand({"sites", "List Netlify sites", "/netlify/sites", "Netlify Sites", "  No sites found",
                           "failed to list sites: %w", [](const Json& e) {
                             go::Printf("  %s  %s\n", textOf(e, "id").substr(0, 8), textOf(e, "name"));
                             go::Printf("    %s\n", textOf(e, "url"));
                           }}));

  Command& cloudflare =
      platforms.add({.use = "cloudflare", .short_help = "Cloudflare Pages commands (deploy, projects, status)"});
  cloudflare.add(deployCommand({"cloudflare", "deploy", "Deploy a project to Cloudflare Pages",
                                "Deploying to Cloudflare Pages...", "/cloudflare/deploy/", "URL",
                                "cloudflare deploy failed: %w"}));
  cloudflare.add(listCommand({"projects", "List Cloudflare Pages projects", "/cloudflare/projects",
                              "Cloudflare Pages Projects", "  No projects found", "failed to list projects: %w",
                              [](const Json& e) { go::Printf("  %s  %s\n", textOf(e, "name"), textOf(e, "url")); }}));

  Command& aws =
      platforms.add({.use = "aws", .short_help = "AWS commands (deploy-lambda, deploy-s3, create-table, status)"});
  aws.add(deployCommand({"aws", "deploy-lambda", "Deploy a project to AWS Lambda", "Deploying to AWS Lambda...",
                         "/aws/deploy/lambda/", "ARN", "aws lambda deploy failed: %w"}));
  aws.add(deployCommand({"aws", "deploy-s3", "Deploy static site to AWS S3", "Deploying to AWS S3...",
                         "/aws/deploy/s3/", "URL", "aws s3 deploy failed: %w"}));
  // The body carries a fixed key schema: one string hash key named id.
  aws.add(thin::Row<void>{
      .use = "create-table <table-name>",
      .short_help = "Create a DynamoDB table",
      .args = ExactArgs(1),
      .call =
          [](thin::Input& in) -> Status {
            const Json body = {{"table_name", in.arg(0)},
                               {"key_schema", Json::array({{{"name", "id"}, {"type", "S"}, {"key_type", "HASH"}}})}};
            auto a = request(in, "POST", "/aws/dynamodb/create-table", body);
            if (!a) return a.error();
            // Both outcomes print the message and return an empty status; only ✓ or ✗ tells them
            // apart.
            go::Printf("%s %s\n", flagOf(a->value, "success") ? "✓" : "✗", textOf(a->value, "message"));
            return {};
          },
      .fails = "dynamodb create table failed: %w",
  });
  aws.add(thin::Row<void>{
      .use = "status",
      .short_help = "Check AWS configuration status",
      .args = ArbitraryArgs,
      .call =
          [](thin::Input& in) -> Status {
            auto a = request(in, "GET", "/aws/status");
            if (!a) return a.error();
            // Only a boolean true configured prints the region; any other answer prints the
            // message after ✗.
            if (flagOf(a->value, "configured")) {
              go::Printf("✓ %s (region: %s)\n", textOf(a->value, "message"), textOf(a->value, "region"));
            } else {
              go::Printf("✗ %s\n", textOf(a->value, "message"));
            }
            return {};
          },
      .fails = "failed to check aws status: %w",
  });

  Command& gcp = platforms.add(
      {.use = "gcp", .short_help = "GCP commands (deploy-cloudrun, deploy-function, services, status)"});
  // The trailing true is DeployRow::image, which gives this row a required --image.
  gcp.add(deployCommand({"gcp", "deploy-cloudrun", "Deploy a container to Cloud Run", "Deploying to Cloud Run...",
                         "/gcp/deploy/cloudrun/", "URL", "cloud run deploy failed: %w", true}));
  gcp.add(deployCommand({"gcp", "deploy-function", "Deploy a Cloud Function", "Deploying Cloud Function...",
                         "/gcp/deploy/function/", "URL", "cloud function deploy failed: %w"}));
  gcp.add(listCommand({"services", "List Cloud Run services", "/gcp/services", "Cloud Run Services",
                       "  No services found", "failed to list services: %w", [](const Json& e) {
                         go::Printf("  %s  %s  (%s)\n", textOf(e, "name"), textOf(e, "url"), textOf(e, "region"));
                       }}));
  gcp.add(thin::Row<void>{
      .use = "status <service>",
      .short_help = "Get Cloud Run service status",
      .args = ExactArgs(1),
      .call =
          [](thin::Input& in) -> Status {
            // The service name is path-escaped, so a slash in it stays within one path segment.
            auto a = request(in, "GET", "/gcp/status/" + api::PathEscape(in.arg(0)));
            if (!a) return a.error();
            // A ready that is anything but boolean true, including absent, prints "not ready".
            go::Printf("  %s  %s  [%s]  (%s)\n", textOf(a->value, "name"), textOf(a->value, "url"),
                       flagOf(a->value, "ready") ? "ready" : "not ready", textOf(a->value, "region"));
            return {};
          },
      .fails = "failed to get status: %w",
  });

  Command& azure = platforms.add(
      {.use = "azure", .short_help = "Azure commands (deploy-function, deploy-static, apps, status)"});
  azure.add(deployCommand({"azure", "deploy-function", "Deploy an Azure Function", "Deploying Azure Function...",
                           "/azure/deploy/function/", "URL", "azure function deploy failed: %w"}));
  azure.add(deployCommand({"azure", "deploy-static", "Deploy Azure Static Web App",
                           "Deploying Azure Static Web App...", "/azure/deploy/static/", "URL",
                           "azure static deploy failed: %w"}));
  // Shared by apps and status, and captured by value in the status row's lambda.
  auto azureLine = [](const Json& e) {
    go::Printf("  %s  [%s]  %s  (%s)\n", textOf(e, "name"), textOf(e, "type"), textOf(e, "url"), textOf(e, "state"));
  };
  azure.add(listCommand({"apps", "List Azure apps", "/azure/apps", "Azure Apps", "  No apps found",
                         "failed to list apps: %w", azureLine}));
  azure.add(thin::Row<void>{
      .use = "status <app>",
      .short_help = "Get Azure app status",
      .args = ExactArgs(1),
      .call =
          [azureLine](thin::Input& in) -> Status {
            auto a = request(in, "GET", "/azure/status/" + api::PathEscape(in.arg(0)));
            if (!a) return a.error();
            // A status answer prints in the same one-line format as each app; a non-object answer
            // prints empty fields.
            azureLine(a->value);
            return {};
          },
      .fails = "failed to get status: %w",
  });

  Command& pocketbase =
      platforms.add({.use = "pocketbase", .short_help = "PocketBase commands (collections, query)"});
  pocketbase.add(backendCommand(
      "collections <project-id>", "List PocketBase collections", 1, "failed to list collections: %w",
      [](thin::Input& in) {
        // An empty optional body makes backendCommand send a GET.
        return std::make_pair("/pocketbase/projects/" + api::PathEscape(in.arg(0)) + "/collections",
                              std::optional<Json>());
      },
      "collections", "PocketBase Collections", true));
  pocketbase.add(backendCommand(
      "query <project-id> <collection>", "Query records from a PocketBase collection", 2, "query failed: %w",
      [](thin::Input& in) {
        // A POST with the collection and a fixed limit of 50; the raw `data` member prints with no
        // title.
        return std::make_pair("/pocketbase/projects/" + api::PathEscape(in.arg(0)) + "/query",
                              std::optional<Json>(Json{{"collection", in.arg(1)}, {"limit", 50}}));
      },
      "data", "", true));

  Command& nhost = platforms.add({.use = "nhost", .short_help = "Nhost commands (tables, sql, graphql)"});
  nhost.add(backendCommand(
      "tables <project-id>", "List Nhost tables", 1, "failed to list tables: %w",
      [](thin::Input& in) {
        return std::make_pair("/nhost/projects/" + api::PathEscape(in.arg(0)) + "/tables", std::optional<Json>());
      },
      "tables", "Nhost Tables", true));
  nhost.add(backendCommand(
      "sql <project-id> <sql-statement>", "Run SQL on Nhost", 2, "sql failed: %w",
      [](thin::Input& in) {
        // refuse_failure is false here, so a failed statement's `data` is still printed instead of
        // an error.
        return std::make_pair("/nhost/projects/" + api::PathEscape(in.arg(0)) + "/sql",
                              std::optional<Json>(Json{{"sql", in.arg(1)}}));
      },
      "data", "", false));
  nhost.add(backendCommand(
      "graphql <project-id> <query>", "Run GraphQL query on Nhost", 2, "graphql failed: %w",
      [](thin::Input& in) {
        // The query text is sent as given; only the project id is path-escaped.
        return std::make_pair("/nhost/projects/" + api::PathEscape(in.arg(0)) + "/graphql",
                              std::optional<Json>(Json{{"query", in.arg(1)}}));
      },
      "data", "", false));
}

}  // namespace qov::cmd
