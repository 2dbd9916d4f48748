// core.ollama — the Ollama installation of this computer and its models, over Ollama's HTTP API. The address is
// the setting ollama_base_url, else OLLAMA_HOST, else http://127.0.0.1:11434. Ollama counts as installed when the
// `ollama` program is on the server's PATH, and as running when its API answers; starting it runs `ollama serve`
// through the process runner, in a process group of its own that outlives the request (its output goes to
// logs/ollama.log under the runtime home).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::ollama {

using qov::Json;

inline constexpr const char* kInstallUrl = "https://ollama.com/download";

// The API's base address, without a trailing "/". py::ValueError when it is not an http(s) address.
std::string _base_url(const sdk::ModuleContext& ctx);

// {"is_installed", "is_running", "version"? (left out when unknown), "models", "install_url"}.
Json status(const sdk::ModuleContext& ctx);
// {"started", "running", "pid"?}: started false when Ollama already answered. Waits (up to 20 s) for the new
// server to answer. NotInstalled when the program is missing; py::RuntimeError when it ends before answering.
Json start(const sdk::ModuleContext& ctx);
// The names of the installed models, as Ollama lists them. NotRunning when Ollama does not answer.
std::vector<std::string> list_models(const sdk::ModuleContext& ctx);
// Downloads `model` (waits up to 10 minutes for Ollama to finish): {"model", "status"}. py::ValueError for a name
// Ollama would not take; py::RuntimeError with Ollama's own sentence when it refuses.
Json pull_model(const sdk::ModuleContext& ctx, const std::string& model);
// Removes an installed model: {"model", "deleted"}. py::KeyError when Ollama does not have it.
Json delete_model(const sdk::ModuleContext& ctx, const std::string& model);

// The program is not installed (answered 501) / the server does not answer (answered 503).
class NotInstalled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class NotRunning : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::ollama
