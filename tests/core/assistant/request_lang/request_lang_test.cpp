// The language of the request being served: set per thread for the time of a scope.
#include <gtest/gtest.h>

#include <thread>

#include "core/assistant/request_lang/request_lang.h"

namespace request_lang_test {

using namespace core::assistant::request_lang;

TEST(RequestLang, HeaderValuesAndScopes) {
  EXPECT_EQ(from_header(" TR-tr , en;q=0.8"), "tr-tr");
  EXPECT_EQ(from_header(""), "en");
  EXPECT_EQ(from_header(" , tr"), "en");
  EXPECT_EQ(get(), "en");
  {
    Scope outer("de");
    {
      Scope inner("tr");
      EXPECT_EQ(get(), "tr");
      std::string other;
      std::thread([&] { other = get(); }).join();
      EXPECT_EQ(other, "en");  // another request's thread has its own
    }
    EXPECT_EQ(get(), "de");
  }
  EXPECT_EQ(get(), "en");
}

}  // namespace request_lang_test
