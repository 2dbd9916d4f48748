// The payments check: no checkout link gives nothing; each hosted checkout link is an offer, checked for https and
// for a payment link left in test mode.
#include <gtest/gtest.h>

#include "core/assistant/site_payments/site_payments.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::site_payments {
namespace {

using qov::Json;
using qov::testing::TempDir;

TEST(SitePayments, OffersAndTheirProblems) {
  TempDir site{"qov-site"};
  site.write("index.html", "<a href=\"/about\">About</a>");
  EXPECT_TRUE(check_site(site.path()).is_null());
  site.write("pricing.html",
             "<a href=\"https://buy.stripe.com/abc123\">Basic</a><a href='https://buy.stripe.com/abc123'>again</a>"
             "<a href=\"https://buy.stripe.com/test_9x\">Pro</a>");
  site.write("js/shop.js", "open('http://checkout.stripe.com/c/pay/cs_1')");
  site.write("node_modules/lib/x.js", "https://buy.stripe.com/from_a_dependency");
  site.write("notes.txt", "https://buy.stripe.com/not_a_page_file");
  EXPECT_EQ(check_site(site.path()), Json::parse(R"({"ok": false,
      "offers": ["https://buy.stripe.com/abc123", "https://buy.stripe.com/test_9x", "http://checkout.stripe.com/c/pay/cs_1"],
      "problems": ["https://buy.stripe.com/test_9x is a test-mode payment link: no real payment goes through",
                   "http://checkout.stripe.com/c/pay/cs_1 is not an https address"]})"));
  site.write("js/shop.js", "");
  site.write("pricing.html", "<a href=\"https://rose.lemonsqueezy.com/checkout/buy/1\">Buy</a>");
  EXPECT_EQ(check_site(site.path()), Json::parse(R"({"ok": true,
      "offers": ["https://rose.lemonsqueezy.com/checkout/buy/1"], "problems": []})"));
}

}  // namespace
}  // namespace core::assistant::site_payments
