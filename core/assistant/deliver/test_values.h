// The values the form check types into a delivered site's forms. The phone sales agents and the watchers' report
// of new form entries read the same values, so that a row holding one of them is recognised as our own check.
#pragma once

namespace core::assistant::deliver {

// An address at a domain reserved for examples: mail to it never reaches anyone.
inline constexpr const char* TEST_EMAIL = "delivery-check@example.com";
inline constexpr const char* TEST_NAME = "Qov Delivery Check";
inline constexpr const char* TEST_PHONE = "+1 555 0100";

}  // namespace core::assistant::deliver
