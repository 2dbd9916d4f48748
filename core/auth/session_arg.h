// A request's database session as a module function's parameter (`db`): it crosses the registry only as None, since
// a call from outside a request has no signed-in user; any other value is a TypeError.
#pragma once

#include "core/auth/auth.h"
#include "sdk/function.h"

template <>
struct sdk::ArgTraits<core::auth::Session> {
  using Holder = const core::auth::Session*;
  static Holder from(const qov::Json& value, const std::string& name) {
    static const core::auth::AnonymousSession anonymous;
    if (!value.is_null()) raise_argument_type(name, "None", value);
    return &anonymous;
  }
  static const core::auth::Session& get(Holder h) { return *h; }
};
