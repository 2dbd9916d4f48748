// `qov web`: the local server's web app in a window of its own, signed in without a password through a one-time
// launch code; and the system opener that other commands use to open an address.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/clock.h"
#include "lib/error.h"
#include "lib/http.h"

namespace qov::cmd {

class Command;

void addWebCommand(Command& root);  // `web`

// The HTTP side of the launcher: every request with the same per-request time-out (4 s for the command).
struct WebClient {
  std::chrono::milliseconds timeout{4000};
  Result<http::Response> send(http::Request request) const;
};

// Waits until GET <base>/health names the service "qov", looking every 0.7 s for up to `timeout` on `clock`;
// `onWait` runs once, after the first failed look.
bool waitForQov(const WebClient& client, const std::string& base, std::chrono::milliseconds timeout,
                const std::function<void()>& onWait, const Clock& clock = steadyClock());
// A client key for the web app that the server accepts: the stored one, or a new one (stored in
// <home>/keys/web_client_key, 0600).
Result<std::string> ensureWebKey(const WebClient& client, const std::string& base, const std::filesystem::path& home);
bool webKeyWorks(const WebClient& client, const std::string& base, const std::string& key);
Result<std::string> launchCode(const WebClient& client, const std::string& base, const std::string& key);
// <base>/app/launch#code=<code, query-escaped>
std::string webURL(std::string_view base, std::string_view code);
std::filesystem::path webKeyFile(const std::filesystem::path& home);

// The known app-window browsers of a system ("darwin", "windows", anything else): files to try, then commands.
using Getenv = std::function<std::string(const std::string&)>;
std::pair<std::vector<std::string>, std::vector<std::string>> appBrowsers(std::string_view os, const Getenv& getenv);
// The browser to open the window with: the flag's value, QOV_BROWSER, the known files, the known commands; ""
// when none is found.
std::string findAppBrowser(const std::string& flag, std::string_view os, const Getenv& getenv,
                           const std::function<bool(const std::string&)>& isFile,
                           const std::function<std::string(const std::string&)>& lookPath);
// Opens the address in an app window, else with the system's opener: "in its own window" or "in your browser".
Result<std::string> openWebWindow(const std::string& url, const std::string& browser);
// Opens an address with the system's opener without waiting; failures are ignored.
void openBrowser(const std::string& url);

// The system's opener: `open` on macOS, `xdg-open` elsewhere.
std::string systemOpener();
// Runs the opener on `target` and waits: true when it ran and succeeded. A target that starts with "-" is
// refused (it would be read as an option).
bool runOpener(const std::string& target);

}  // namespace qov::cmd
