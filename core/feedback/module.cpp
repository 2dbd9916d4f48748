// Routes of the feedback:
//   POST /feedback          one feedback -> {id, status, delivered, delivery_configured}
//   GET  /feedback?status=  the kept feedback -> {feedbacks, total}
//   GET  /feedback/stats    counts -> {total, by_status, by_category, delivered, waiting, delivery_configured}
// While the host serves, a thread looks once a minute for feedback that is due to be sent again.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/feedback/feedback.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"

namespace core::feedback {

namespace {

// Each handler captures the module context by value, so it still holds a valid context when the
// host calls it long after routes() has returned.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("POST", "/feedback", "submit_feedback", "feedback", "outward", "Send feedback",
                           [ctx](sdk::RequestContext& c) {
                             // A py::ValueError raised while the submission is checked becomes a
                             // 422 answer carrying the same message. Any other exception leaves
                             // the handler unchanged.
                             try {
                               return sdk::Answer(200, submit_feedback(ctx, c.body));
                             } catch (const py::ValueError& e) {
                               throw sdk::HTTPException(422, std::string(e.what()));
                             }
                           })
                    .with_body(qov::Json{{"type", "object"},
                                         {"properties",
                                          {{"subject", {{"type", "string"}}},
                                           {"description", {{"type", "string"}}},
                                           {"category", {{"type", "string"}}},
                                           {"severity", {{"type", "string"}}},
                                           {"device_info", {{"type", "string"}}},
                                           {"app_version", {{"type", "string"}}}}}}));
  out.push_back(sdk::Route("GET", "/feedback", "list_feedback", "feedback", "read", "The kept feedback",
                           [ctx](sdk::RequestContext& c) {
                             // The raw `status` query value goes straight to list_feedback, and
                             // list_feedback alone decides how it filters.
                             return sdk::Answer(200, list_feedback(ctx, c.query_param("status")));
                           })
                    .with_params({sdk::RouteParam("status", "query", "string", false,
                                                  "open, in_progress, resolved or closed")}));
  out.push_back(sdk::Route("GET", "/feedback/stats", "feedback_stats", "feedback", "read", "Feedback counts",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, feedback_stats(ctx)); }));
  return out;
}

// The worker thread and the host-stop hook share this one state through a shared_ptr, so it stays
// alive until both of them let go.
struct Resender {
  std::mutex mu;
  // The `_any` variant is needed because the wait_for overload that takes a std::stop_token exists
  // only on condition_variable_any.
  std::condition_variable_any cv;
  std::jthread thread;
};

void start_resender(const sdk::ModuleContext& ctx) {
  auto r = std::make_shared<Resender>();
  r->thread = std::jthread([r, ctx](std::stop_token stop) {
    std::unique_lock lock(r->mu);
    // The predicate is never true, so wait_for returns false in two cases: after each full minute,
    // and as soon as a stop is requested. Both cases enter the loop body, and the check on the
    // next line tells them apart.
    while (!r->cv.wait_for(lock, stop, std::chrono::minutes(1), [] { return false; })) {
      if (stop.stop_requested()) break;
      // The lock is released around the resend and taken again before the next wait, because
      // wait_for must be called with it held.
      lock.unlock();
      try {
        resend_due(ctx);
      } catch (const std::exception& e) {
        // A failed round is only logged, and only when a logger exists. The thread keeps running,
        // so the next minute tries again.
        if (ctx.logger) ctx.logger->warning(std::string("feedback resend failed: ") + e.what());
      }
      lock.lock();
    }
  });
  // request_stop wakes the pending wait at once. join then blocks until any resend already under
  // way has finished.
  sdk::on_host_stop([r] {
    r->thread.request_stop();
    if (r->thread.joinable()) r->thread.join();
  });
}

}  // namespace

// The module exposes four callable functions, an empty default for `status`, the routes, and
// start_resender as the hook that runs when the host starts serving.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.feedback",
          {
              def("submit_feedback", &submit_feedback, arg("body")),
              def("list_feedback", &list_feedback, arg("status") = ""),
              def("feedback_stats", &feedback_stats),
              def("resend_due", &resend_due),
          },
          routes,
          start_resender};
}

}  // namespace core::feedback
