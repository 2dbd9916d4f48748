// core.access_role — the access role of the person at this server (super admin, admin, user).
//
// The host installs where the role comes from (its account store, once accounts exist); until then nobody is a
// super admin. Tests install their own source.
#pragma once

#include <functional>
#include <string>

namespace sdk {
struct Module;
}

namespace core::access_role {

// Gives the caller's role ("super_admin", "admin", "user" or empty); may throw when the role cannot be read.
using RoleSource = std::function<std::string()>;

// Replaces the role source and returns the previous one. An empty source means "no role".
RoleSource set_role_source(RoleSource source);

// The caller's role; empty when no source is installed. Failures of the source pass through.
std::string current_role();

// True when the caller's role is "super_admin". Failures of the source pass through.
bool is_super_admin();

sdk::Module module();

}  // namespace core::access_role
