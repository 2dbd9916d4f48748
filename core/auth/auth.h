// core.auth — who is calling. The host hands every request's database session to the modules that ask; this
// layer reads the signed-in user from it.
#pragma once

#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
template <class T>
class Record;
struct Module;
}  // namespace sdk

namespace core::auth {

struct User {
  std::string id;
  std::string username;
  std::string email;

  bool operator==(const User&) const = default;
};

// {"id", "username", "email"}.
const sdk::Record<User>& record_of(const User*);
void to_json(qov::Json& j, const User& u);
void from_json(const qov::Json& j, User& u);

// A request's database session as the modules see it: the account store behind the request and what the request
// proved about its caller. Each call may fail (a store that cannot be read); callers decide what a failure means.
class Session {
 public:
  virtual ~Session() = default;
  // The signed-in user of the request, or nullopt when nobody is signed in.
  virtual std::optional<User> current_user() const = 0;
  // Whether the account with this id is the owner's (the Qov developer account).
  virtual bool is_owner_account(const std::string& user_id) const = 0;
};

// A session of a server without accounts (the local host before sign-in exists): nobody is signed in and nobody
// is the owner.
class AnonymousSession : public Session {
 public:
  std::optional<User> current_user() const override { return std::nullopt; }
  bool is_owner_account(const std::string&) const override { return false; }
};

// The current user of `db`'s request, or nullopt. Failures of the session pass through.
std::optional<User> get_current_user(const Session& db);

sdk::Module module();

}  // namespace core::auth
