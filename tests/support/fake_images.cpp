/*
 * Fakes an image-generation API with two POST routes that share answer(). answer() counts requests
 * in flight, records each as an ImageRequest, copies the configurable hooks under the mutex, then
 * holds, delays, fails or replies with a base64 PNG. Hooks can be set at any time. Because each
 * request copies them, a change affects only requests that arrive afterwards. The PNGs come from
 * ImageMagick's convert and are built once per process in function-local statics. The destructor
 * sets ending and wakes held requests before stopping the server.
 */
#include "tests/support/fake_images.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "lib/fs.h"
#include "lib/json.h"
#include "lib/process.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

namespace {

// Runs ImageMagick's convert with `args` and returns the PNG it wrote.
std::string magick(const std::vector<std::string>& args) {
  // Uses a fresh temporary folder per call; the PNG32: prefix makes convert write a 32-bit RGBA
  // PNG.
  TempDir dir{"qov-magick"};
  const auto out = dir.path() / "out.png";
  proc::Options o;
  o.argv = {"convert"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.argv.push_back("PNG32:" + out.string());
  o.timeout = std::chrono::seconds(60);
  auto r = proc::run(o);
  // If convert cannot be run, the message is the run error; a failed run reports its stderr.
  if (!r || !r->success()) throw std::runtime_error("convert failed: " + (r ? r->err : r.error().message()));
  auto bytes = fs::read_file(out);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return *bytes;
}

// The parts of a multipart form: name -> value (the file part's bytes under its name).
Json form_fields(const Recorded& r, std::string& image) {
  Json out = Json::object();
  auto ct = r.headers.find("content-type");
  if (ct == r.headers.end()) return out;
  const auto at = ct->second.find("boundary=");
  if (at == std::string::npos) return out;
  const std::string delim = "--" + ct->second.substr(at + 9);
  size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // A delimiter followed by "--" closes the form.
    if (r.body.compare(pos, 2, "--") == 0) break;
    const size_t head_end = r.body.find("\r\n\r\n", pos);
    const size_t next = r.body.find("\r\n" + delim, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    const std::string head = r.body.substr(pos, head_end - pos);
    const std::string value = r.body.substr(head_end + 4, next - head_end - 4);
    const auto n = head.find("name=\"");
    if (n != std::string::npos) {
      const std::string name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
      if (head.find("filename=") != std::string::npos) {
        image = value;
      } else {
        out[name] = value;
      }
    }
    // Steps past the CRLF so that the next round starts at the next delimiter.
    pos = next + 2;
  }
  return out;
}

}  // namespace

const std::string& FakeImages::sprite_png() {
  // Built on first use; later calls return the cached bytes.
  static const std::string png = magick({"-size", "256x256", "xc:none", "-fill", "#8a4b2a", "-draw",
                                         "ellipse 128,140 46,90 0,360", "-fill", "#e0c070", "-draw",
                                         "circle 128,60 128,32"});
  return png;
}

const std::string& FakeImages::sheet_png() {
  static const std::string png = [] {
    std::vector<std::string> args = {"-size", "384x256", "xc:none", "-fill", "#3c6e5a"};
    // Twelve shapes, larger toward the top left, each well inside its 96 by 85 cell.
    for (int n = 0; n < 12; ++n) {
      // A 4 by 3 grid of 96 by 85 cells: n=5 gives column 1, row 1, centre (144,127) and radius
      // 29. The radius shrinks from 34 at n=0 to 23 at n=11.
      const int cx = 48 + (n % 4) * 96;
      const int cy = 42 + (n / 4) * 85;
      const int r = 34 - n;
      args.insert(args.end(), {"-draw", "circle " + std::to_string(cx) + "," + std::to_string(cy) + " " +
                                            std::to_string(cx + r) + "," + std::to_string(cy)});
    }
    return magick(args);
  }();
  return png;
}

FakeImages::FakeImages() : state_(std::make_shared<State>()), server_(16) {
  state_->usage = {{"total_tokens", 322},
                   {"input_tokens", 50},
                   {"output_tokens", 272},
                   {"input_tokens_details", {{"text_tokens", 50}, {"image_tokens", 0}}}};
  server_.on("POST", kGenerations, [this](const Recorded& r) { return answer("generations", r); });
  server_.on("POST", kEdits, [this](const Recorded& r) { return answer("edits", r); });
}

FakeImages::~FakeImages() {
  {
    std::lock_guard lock(state_->mu);
    state_->ending = true;
  }
  state_->cv.notify_all();
  server_.stop();
}

Reply FakeImages::answer(const std::string& kind, const Recorded& r) {
  // The compare-exchange loop raises max_in_flight to now unless another thread already stored a
  // higher value, which the failed exchange reloads into seen.
  const int now = ++state_->in_flight;
  int seen = state_->max_in_flight.load();
  while (now > seen && !state_->max_in_flight.compare_exchange_weak(seen, now)) {
  }
  ImageRequest req;
  req.kind = kind;
  if (auto a = r.headers.find("authorization"); a != r.headers.end()) req.authorization = a->second;
  // Generation bodies are JSON, and unparsable ones become an empty object; edit bodies are
  // multipart.
  if (kind == "generations") {
    req.fields = qov::parse_json(r.body);
    if (req.fields.is_discarded()) req.fields = Json::object();
  } else {
    req.fields = form_fields(r, req.image);
  }
  std::function<std::optional<Failure>(const ImageRequest&)> rule;
  std::function<std::string(const ImageRequest&)> choose;
  std::function<bool(const ImageRequest&)> hold;
  std::chrono::milliseconds delay;
  Json usage;
  {
    // Hooks are copied under the lock and called after it is released, so a slow or blocking hook
    // does not stall other requests.
    std::lock_guard lock(state_->mu);
    state_->seen.push_back(req);
    rule = state_->rule;
    choose = state_->choose;
    hold = state_->hold;
    delay = state_->delay;
    usage = state_->usage;
  }
  // A held request waits only for ending, which is set only by the destructor.
  if (hold && hold(req)) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->ending; });
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  Reply reply;
  // A failure rule wins over the picture. Without a chooser, edits and prompts containing "grid"
  // get the sheet, and all others get the sprite.
  if (auto f = rule ? rule(req) : std::nullopt) {
    reply = json_reply({{"error", {{"message", f->message}, {"type", "invalid_request_error"}}}}, f->status);
  } else {
    std::string png;
    if (choose) {
      png = choose(req);
    } else {
      const std::string prompt = req.fields.value("prompt", "");
      png = kind == "edits" || prompt.find("grid") != std::string::npos ? sheet_png() : sprite_png();
    }
    reply = json_reply({{"created", 1765929600}, {"data", {{{"b64_json", fs::base64_encode(png)}}}}, {"usage", usage}});
  }
  --state_->in_flight;
  return reply;
}

void FakeImages::fail_when(std::function<std::optional<Failure>(const ImageRequest&)> rule) {
  std::lock_guard lock(state_->mu);
  state_->rule = std::move(rule);
}

void FakeImages::hold_when(std::function<bool(const ImageRequest&)> rule) {
  std::lock_guard lock(state_->mu);
  state_->hold = std::move(rule);
}

void FakeImages::delay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_->mu);
  state_->delay = d;
}

void FakeImages::picture(std::function<std::string(const ImageRequest&)> choose) {
  std::lock_guard lock(state_->mu);
  state_->choose = std::move(choose);
}

void FakeImages::usage(Json u) {
  std::lock_guard lock(state_->mu);
  state_->usage = std::move(u);
}

std::vector<ImageRequest> FakeImages::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

}  // namespace qov::testing
