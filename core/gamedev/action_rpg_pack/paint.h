// What the kit's paid steps share: the image calls with their cost record, the art folder's files and the
// interface sheet's text.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/tools/ai_image_providers/ai_image_providers.h"

namespace sdk {
struct ModuleContext;
}

namespace core::gamedev::action_rpg_pack::paint {

namespace images = core::tools::ai_image_providers;

inline constexpr const char* kSunburst = "gpt-image-2.5-sunburst";

// The steps of one paid call, appended under a lock as the image calls finish.
class Steps {
 public:
  void add(const std::string& step, double usd);
  Json cost_log() const;

 private:
  mutable std::mutex mu_;
  CostLog log_;
};

// One image call's options: our model name, the size and quality, a transparent background.
images::ImageOptions options(const std::string& model, const std::string& size, const std::string& quality,
                             std::stop_token stop = {});

// The picture of a successful result, and its cost added to `steps` as `step`; a failed result raises
// py::RuntimeError with `prefix` before the service's text.
std::string take(const images::ImageResult& result, const std::string& prefix, const std::string& step,
                 Steps& steps);

// Writes `bytes` to `path`, replacing the file in place (OSError on failure).
void write(const std::filesystem::path& path, std::string_view bytes);
// The whole file (OSError when it cannot be read).
std::string read(const std::filesystem::path& path);

// The interface sheet's text: the know-how _UI with its palette, setting and the three skill icons.
std::string ui_text(const std::string& palette, const Json& canon);
// The palette of a canon as the style line reads it (the default words when it has none).
std::string palette_of(const Json& canon);

// Refuses (ValueError naming `what`) a text that is not one plain file-name component: empty, "." or "..", or
// holding a slash, a backslash or a NUL.
void file_name(const std::string& text, const std::string& what);

// Runs `job(i, stop)` for i = 0..n-1 on `workers` threads made for the call, taking the indexes in order. Once a job
// has failed no further job starts and `stop` is requested (the jobs under way decide whether to end early); when
// they have ended, the failure of the lowest index is raised.
void run_pool(std::size_t n, int workers, const std::function<void(std::size_t, std::stop_token)>& job);

// A folder of `dest` that must already be there before anything is paid for (FileNotFoundError otherwise).
void require_folder(const std::filesystem::path& dir);

}  // namespace core::gamedev::action_rpg_pack::paint
