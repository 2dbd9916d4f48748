/*
 * Shared helpers for the kit's paid image steps. They build image-call options, turn a finished
 * call into picture bytes while recording its price, read and write art files, fill the
 * interface-sheet text, check file names and folders, and run jobs on a short-lived thread pool.
 * Steps guards a CostLog with a mutex, so jobs started by run_pool can record prices from several
 * threads at once; cost_log then gives the per-step list and the rounded total.
 */
#include "core/gamedev/action_rpg_pack/paint.h"

#include <exception>
#include <thread>
#include <vector>

#include "core/recipes/recipes.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

// Each step's price is rounded to 3 decimals as it is stored, e.g. 0.04166 becomes 0.042.
void CostLog::add(const std::string& step, double usd) { steps.push_back({{"step", step}, {"usd", py::round(usd, 3)}}); }

double CostLog::total() const {
  double sum = 0;
  for (const Json& s : steps) sum += s["usd"].get<double>();
  // The total sums the already-rounded prices and rounds again: 0.042 + 0.167 gives 0.209.
  return py::round(sum, 3);
}

Json CostLog::to_json() const { return Json{{"steps", steps}, {"usd", total()}}; }

namespace paint {

void Steps::add(const std::string& step, double usd) {
  std::lock_guard lock(mu_);
  log_.add(step, usd);
}

Json Steps::cost_log() const {
  std::lock_guard lock(mu_);
  return log_.to_json();
}

images::ImageOptions options(const std::string& model, const std::string& size, const std::string& quality,
                             std::stop_token stop) {
  images::ImageOptions o;
  o.model = model;
  o.size = size;
  o.quality = quality;
  o.background = "transparent";
  o.stop = std::move(stop);
  return o;
}

std::string take(const images::ImageResult& result, const std::string& prefix, const std::string& step,
                 Steps& steps) {
  // A failed call raises before anything is recorded, so a service error adds no step to the log.
  if (!result.success) throw py::RuntimeError(prefix + result.error);
  auto bytes = qov::fs::base64_decode(result.image_base64);
  // The call is paid whatever came back: its cost is kept before the picture is read.
  steps.add(step, images::estimate_cost_usd(result.usage));
  if (!bytes) throw py::ValueError(step + ": the image service sent a picture that is not Base64");
  return std::move(*bytes);
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  if (auto st = qov::fs::write_file(path, bytes, 0644); !st) throw py::OSError(st.error().message());
}

std::string read(const std::filesystem::path& path) {
  auto r = qov::fs::read_file(path);
  if (!r) throw py::OSError(r.error().message());
  return std::move(*r);
}

std::string ui_text(const std::string& palette, const Json& canon) {
  std::string setting = "its world";
  if (canon.is_object()) {
    auto it = canon.find("tileset_plan");
    if (it != canon.end() && sdk::py_truth(*it)) setting = py::str(*it);
  }
  // The three placeholders read indexes 0 to 2, so SKILL_ICONS must hold at least three names.
  const std::vector<std::string>& icons = SKILL_ICONS();
  return core::recipes::fill(
      "arpg_ui_sheet", __getattr__("_UI"),
      Json{{"pal", palette}, {"setting", setting}, {"s1", icons[0]}, {"s2", icons[1]}, {"s3", icons[2]}});
}

void file_name(const std::string& text, const std::string& what) {
  // The separator set is built with an explicit length of 3 so that the NUL character belongs to
  // it; a plain C string literal would end before it.
  if (text.empty() || text == "." || text == ".." || text.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    throw py::ValueError(what + " must be a plain file name, not " + py::repr_str(text));
  }
}

void run_pool(std::size_t n, int workers, const std::function<void(std::size_t, std::stop_token)>& job) {
  std::mutex mu;
  std::size_t next = 0;
  bool failed = false;
  std::stop_source stop;
  std::vector<std::exception_ptr> errors(n);
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (;;) {
          std::size_t i;
          {
            std::lock_guard lock(mu);
            // Workers claim the next index under the lock, so indexes start in increasing order,
            // and after any failure no new index is handed out.
            if (failed || next >= n) return;
            i = next++;
          }
          try {
            job(i, stop.get_token());
          } catch (...) {
            std::lock_guard lock(mu);
            errors[i] = std::current_exception();
            failed = true;
            stop.request_stop();
          }
        }
      });
    }
  }
  // The jthreads are joined when the inner block ends, so errors is read only after every job has
  // stopped. Scanning from index 0 raises the lowest failed index; any other failures are dropped.
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void require_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    throw py::FileNotFoundError("the art folder has no " + dir.filename().string() + " folder: " + dir.string());
  }
}

}  // namespace paint
}  // namespace core::gamedev::action_rpg_pack
