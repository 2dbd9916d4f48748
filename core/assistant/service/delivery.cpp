// After the agents: the delivery runs what they built and records proof; while it fails for a reason in the code,
// the first agent gets repair turns, each followed by a new delivery.
#include <algorithm>

#include "core/assistant/deliver/delivery.h"
#include "core/assistant/service/internal.h"
#include "lib/log.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::assistant::service {

namespace fs = std::filesystem;
namespace dl = core::assistant::deliver;

namespace {

// The vertical of the run: the one its prompt asks for, else the run's module when that is a vertical itself.
std::string vertical_of_run(const Run& run) {
  // Asks build_cards.vertical_of, passing the prompt and the run's module. An error is logged, and
  // an empty or non-text answer falls through to the fixed list below.
  if (const sdk::Function* f = other("core.assistant.build_cards", "vertical_of")) {
    sdk::Args a;
    a.positional = Json::array({run.req.prompt});
    a.keywords["module"] = run.module;
    try {
      const Json v = (*f)(a);
      if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    } catch (const std::exception& e) {
      log().warning("the vertical of run " + run.id + " could not be told: " + sdk::describe_error(e));
    }
  }
  static const std::vector<std::string> verticals = {"web",         "web_game", "ios_app", "ios_game",
                                                     "android_app", "rn_app",   "mac_app", "ai_app"};
  // The fallback is the run's module itself when it is one of these verticals. For example, a
  // web_game run gets web_game, while any other module gives an empty string, which skips the
  // delivery.
  return std::find(verticals.begin(), verticals.end(), run.module) != verticals.end() ? run.module : "";
}

// Only a text "deploy" member of the request's choices names a target, and anything else means no
// deploy.
std::optional<std::string> deploy_of_run(const Run& run) {
  if (run.req.choices.is_object()) {
    auto it = run.req.choices.find("deploy");
    if (it != run.req.choices.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// deploy_pending matters only on success. On a failure, for example with stage "build" and a
// one-line detail "tests failed.", the words read "The delivery found a problem (build): tests
// failed." The detail's trailing periods are stripped so that the closing period is not doubled.
std::string delivery_words(const Json& res) {
  const bool ok = res.value("ok", false);
  const std::string stage = res.value("stage", "");
  if (ok && res.value("deploy_pending", false)) return "Delivered: it works. Publishing waits for your OK.";
  if (ok) return "Delivered: it runs and the checks passed.";
  std::string text = "The delivery found a problem (" + stage + ")";
  if (res.contains("detail") && res["detail"].is_string() && !res["detail"].get<std::string>().empty()) {
    text += ": " + py::rstrip(dl::_first_line(res["detail"].get<std::string>(), 200), ".");
  }
  return text + ".";
}

// The publish card's answer: the deploy and the live check through outward.decide, told on the run while it lives.
void file_publish_card(Service& service, const std::shared_ptr<Run>& run, const Json& card) {
  Approval a;
  a.id = card["approval_id"].get<std::string>();
  a.cls = "publish";
  a.tool = card.value("target", "deploy");
  a.summary = card.value("human_summary", "Publish the site?");
  // This lets the card be answered after its run has ended.
  a.outlives_run = true;
  // The callback holds the run only weakly, so a card still waiting for its answer does not keep
  // an ended run alive.
  std::weak_ptr<Run> held = run;
  Service* svc = &service;
  const std::string id = a.id;
  a.on_answer = [svc, held, id](bool allow, const std::string&) {
    Json outcome;
    try {
      // decide is looked up when the answer comes, not when the card is filed. A missing module or
      // any thrown error becomes a "failed" outcome instead of escaping the callback.
      const sdk::Function* decide = other("core.assistant.outward", "decide");
      if (decide == nullptr) throw py::ModuleNotFoundError("No module named 'core.assistant.outward'");
      sdk::Args args;
      args.positional = Json::array({id, allow});
      outcome = (*decide)(args);
    } catch (const std::exception& e) {
      outcome = Json{{"status", "failed"}, {"detail", sdk::describe_error(e)}};
    }
    log().info("publish " + id + ": " + outcome.value("status", "?"));
    // The outcome is told on the run only while the run is still held and not done, and otherwise
    // it is only logged.
    if (auto r = held.lock(); r && !r->done.load()) {
      Json e{{"type", "deploy"}, {"approval_id", id}};
      // The outcome's members are copied over type and approval_id, so a member of the same name
      // in the outcome replaces them.
      for (auto it = outcome.begin(); it != outcome.end(); ++it) e[it.key()] = it.value();
      svc->emit(*r, std::move(e));
    }
  };
  service.adopt_approval(*run, std::move(a));
}

}  // namespace

void deliver_after_build(Service& service, Run& run, std::stop_token stop,
                         const std::function<bool(const std::string& prompt)>& repair_turn) {
  if (other("core.assistant.deliver", "deliver") == nullptr) return;  // the delivery module is not loaded
  const std::string vertical = vertical_of_run(run);
  // An unknown vertical means no delivery and no repair rounds.
  if (vertical.empty()) return;
  // The same runs/<run id> folder under the runtime home that the run log keeps for this run.
  const fs::path outputs = service.ctx().runtime_home / "runs" / run.id;
  // Null when the service no longer holds the run. A publish card is then shown as a plain event,
  // with no approval filed.
  std::shared_ptr<Run> live = service.live(run.id);
  // round counts deliveries from 0, and the repair rounds shown to the user are numbered round +
  // 1.
  for (int64_t round = 0;; ++round) {
    if (stop.stop_requested()) return;
    // Each round gets a new checklist, and every state it reports goes out as a "steps" event
    // carrying that state's members.
    dl::Checklist list([&](const Json& state) {
      Json e{{"type", "steps"}};
      for (auto it = state.begin(); it != state.end(); ++it) e[it.key()] = it.value();
      service.emit(run, std::move(e));
    });
    dl::Delivery d;
    d.vertical = vertical;
    d.cwd = run.folder;
    d.outputs = outputs;
    d.deploy = deploy_of_run(run);
    d.steps = &list;
    d.stop = stop;
    d.ctx = &service.ctx();
    // An approval_required event with a text approval_id is first filed as an approval of the live
    // run. It is then shown stamped with the session id.
    d.publish = [&](const Json& event) {
      if (event.value("type", "") == "approval_required" && event.contains("approval_id") &&
          event["approval_id"].is_string() && live) {
        file_publish_card(service, live, event);
        Json shown = event;
        shown["session_id"] = run.session_id;
        service.emit(run, std::move(shown));
      } else {
        service.emit(run, event);
      }
    };
    Json res;
    try {
      res = dl::deliver(d);
    } catch (const dl::DeliveryStopped&) {
      return;
    } catch (const std::exception& e) {
      service.emit(run, Json{{"type", "delivery"}, {"ok", false},
                             {"text", "The delivery could not run: " + sdk::describe_error(e) + "."}});
      return;
    }
    // A result that is not an object counts as a failure at stage "unknown".
    if (!res.is_object()) res = Json{{"vertical", vertical}, {"ok", false}, {"stage", "unknown"}};
    // The result as the `delivery` event, with its verdict in plain words.
    Json event{{"type", "delivery"}};
    for (auto it = res.begin(); it != res.end(); ++it) event[it.key()] = it.value();
    event["text"] = delivery_words(res);
    event["round"] = round;
    service.emit(run, std::move(event));
    // The rounds end on success, after REPAIR_ROUNDS repairs, on a failure that cannot be
    // repaired, or on a stop. If REPAIR_ROUNDS were 2, deliveries would run at rounds 0, 1 and 2,
    // with repairs 1 and 2 between them.
    if (res.value("ok", false) || round >= dl::REPAIR_ROUNDS || !dl::repairable(res) || stop.stop_requested()) return;
    service.emit(run, Json{{"type", "repair"},
                           {"round", round + 1},
                           {"text", "Repair round " + std::to_string(round + 1) + " of " +
                                        std::to_string(dl::REPAIR_ROUNDS) + ": " + dl::repair_summary(res)}});
    // false means the turn left the project unchanged, so running the delivery again would give
    // the same verdict.
    if (!repair_turn(dl::repair_prompt(res, outputs, round + 1))) {
      service.emit(run, Json{{"type", "repair"},
                             {"round", round + 1},
                             {"text", "The repair turn changed nothing in the project, so the delivery is not run again."}});
      return;
    }
  }
}

}  // namespace core::assistant::service
