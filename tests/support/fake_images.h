// A fake of OpenAI's images API for tests: POST /v1/images/generations (JSON) and POST /v1/images/edits
// (multipart form) on 127.0.0.1, answering `b64_json` pictures made with ImageMagick and a `usage` record, or the
// failures and delays a test sets; it counts the requests in flight. OPENAI_BASE_URL is base_url().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

// One request as the fake read it: "generations" or "edits", the form's or body's fields as texts, and the edited
// picture's bytes (edits only).
struct ImageRequest {
  std::string kind;
  qov::Json fields = qov::Json::object();
  std::string image;
  std::string authorization;
};

class FakeImages {
 public:
  static constexpr const char* kGenerations = "/v1/images/generations";
  static constexpr const char* kEdits = "/v1/images/edits";

  FakeImages();
  ~FakeImages();
  FakeImages(const FakeImages&) = delete;
  FakeImages& operator=(const FakeImages&) = delete;

  std::string base_url() const { return server_.base_url() + "/v1"; }

  // Pictures made once per test program with ImageMagick: a sprite (one shape on a clear ground) and a sheet of
  // twelve separate shapes in three rows of four.
  static const std::string& sprite_png();
  static const std::string& sheet_png();

  // What a request gets: nullopt answers the default (a picture, below); a failure is an HTTP status with the
  // provider's {"error": {"message"}} body.
  struct Failure {
    int status = 400;
    std::string message;
  };
  void fail_when(std::function<std::optional<Failure>(const ImageRequest&)> rule);
  // Requests the rule picks are held (after they are counted in flight) until the fake ends.
  void hold_when(std::function<bool(const ImageRequest&)> rule);
  // Every answer waits this long first.
  void delay(std::chrono::milliseconds d);
  // The picture answered for a request (default: the sheet for edits and for prompts holding "grid", else the
  // sprite).
  void picture(std::function<std::string(const ImageRequest&)> choose);
  // The usage record of every answer.
  void usage(qov::Json u);

  std::vector<ImageRequest> requests() const;
  int in_flight() const { return state_->in_flight; }
  int max_in_flight() const { return state_->max_in_flight; }

 private:
  struct State {
    mutable std::mutex mu;
    std::function<std::optional<Failure>(const ImageRequest&)> rule;
    std::function<std::string(const ImageRequest&)> choose;
    std::function<bool(const ImageRequest&)> hold;
    std::condition_variable cv;
    bool ending = false;
    std::chrono::milliseconds delay{0};
    qov::Json usage;
    std::vector<ImageRequest> seen;
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
  };
  Reply answer(const std::string& kind, const Recorded& r);
  std::shared_ptr<State> state_;
  ScriptedServer server_;
};

}  // namespace qov::testing
