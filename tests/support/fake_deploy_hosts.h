// Fakes of the outside services a deploy reaches, each on 127.0.0.1 and speaking the service's real request and
// answer shapes: Resend's POST /emails, SendGrid's POST /v3/mail/send, and Vercel's REST API (deployments created
// from inline files and listed, project domains added and removed). Each checks the bearer key it was given and
// keeps what it was sent.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

// Resend (`key`: the API key it takes) or SendGrid, by `kind`.
class FakeMailApi {
 public:
  enum class Kind { Resend, SendGrid };
  FakeMailApi(Kind kind, std::string key);

  std::string base_url() const { return server_.base_url(); }
  // The JSON bodies of the mails it took, in order.
  std::vector<qov::Json> mails() const;
  // Every request, taken or refused.
  std::vector<Recorded> requests() const { return server_.journal(); }

 private:
  struct State {
    std::mutex mu;
    std::vector<qov::Json> mails;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ScriptedServer server_;
};

class FakeVercel {
 public:
  explicit FakeVercel(std::string token);

  std::string base_url() const { return server_.base_url(); }
  // The bodies of the deployments created, in order.
  std::vector<qov::Json> deployments() const;
  // The domains of a project, in the order they were added.
  std::vector<std::string> domains(const std::string& project) const;
  std::vector<Recorded> requests() const { return server_.journal(); }

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<qov::Json> deployments;             // the request bodies
    std::vector<std::pair<std::string, std::string>> domains;  // project, domain
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ScriptedServer server_;
};

}  // namespace qov::testing
