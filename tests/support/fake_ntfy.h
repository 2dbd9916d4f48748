// A fake ntfy server on 127.0.0.1, speaking ntfy's publishing API: a JSON message POSTed to the root
// ({"topic", "message", "title", ...}) or a message body POSTed or PUT to /<topic> with an optional Title header.
// Each taken message is answered as ntfy answers it ({id, time, expires, event "message", topic, title, message})
// and kept; an invalid topic or body gets ntfy's error object. refuse_with() makes it answer every publish with an
// error status instead (a rate limit, a server fault).
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

class FakeNtfy {
 public:
  struct Message {
    std::string topic, title, message;
  };
  FakeNtfy();

  std::string base_url() const { return server_.base_url(); }
  // The messages it took, in order.
  std::vector<Message> messages() const;
  // Every request, taken or refused.
  std::vector<Recorded> requests() const { return server_.journal(); }
  // From now on every publish is answered with `status` and ntfy's error object; 0 takes them again.
  void refuse_with(int status);

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<Message> messages;
    int refuse = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ScriptedServer server_;
};

}  // namespace qov::testing
