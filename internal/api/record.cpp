/*
 * Keeps a process-wide list of recorded calls behind a single mutex. record adds a Call and gives
 * the answer a Tee observer that appends each chunk read to that Call, so Body and Calls can run
 * while answers are still being read.
 */
#include "internal/api/record.h"

namespace qov::api {
namespace {

// One lock for the flag, the list and every call's body: answers may be read on several threads at once.
std::mutex& lock() {
  static std::mutex mu;
  return mu;
}
bool recording = false;
std::vector<std::shared_ptr<Call>>& calls() {
  // Made with new and never deleted, so the list outlives static destruction.
  static auto* list = new std::vector<std::shared_ptr<Call>>();
  return *list;
}

class Tee : public http::BodyObserver {
 public:
  explicit Tee(std::shared_ptr<Call> call) : call_(std::move(call)) {}
  void on_read(std::string_view bytes) override { call_->append(bytes); }

 private:
  std::shared_ptr<Call> call_;
};

}  // namespace

std::string Call::Body() const {
  std::lock_guard guard(lock());
  return body_;
}

void Call::append(std::string_view bytes) {
  std::lock_guard guard(lock());
  body_.append(bytes);
}

void StartRecording() {
  std::lock_guard guard(lock());
  recording = true;
  calls().clear();
}

bool Recording() {
  std::lock_guard guard(lock());
  return recording;
}

void record(const http::Request& request, http::Response& response) {
  {
    std::lock_guard guard(lock());
    if (!recording) return;
  }
  // When the URL does not parse, the whole URL is stored as the path.
  auto url = http::parse_url(request.url);
  auto call = std::make_shared<Call>(request.method, url ? url->target : request.url, response.status);
  response.observer = std::make_shared<Tee>(call);
  std::lock_guard guard(lock());
  calls().push_back(std::move(call));
}

std::vector<std::shared_ptr<Call>> Calls() {
  std::lock_guard guard(lock());
  return calls();
}

}  // namespace qov::api
