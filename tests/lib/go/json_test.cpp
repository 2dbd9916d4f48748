/*
 * Checks go::json against Go's encoding/json. Marshal and MarshalIndent write sorted keys, Go's
 * HTML-safe escapes and Go's float forms. DecodeFirst reads one value as a json.Decoder would,
 * while Unmarshal and Valid require the whole text to be one value, each with Go's error wording.
 * Member reads nested members and tolerates absent ones. The Record tests describe two structs
 * with Field tables, kOwner nested in kProject, and check that Decode fills matching fields,
 * ignores unknown input and reports type mismatches as Go's unmarshal messages while still filling
 * the other fields.
 */
#include "lib/go/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using qov::Json;
namespace gj = go::json;

// Arrays keep their order, empty containers stay {} and [], and a default-constructed Json
// marshals as null.
TEST(GoJsonMarshal, SortsKeysAndKeepsArrayOrder) {
  const Json v = Json::parse(R"({"b":1,"a":[true,null,"x",{"z":1,"y":2}],"c":{},"d":[]})");
  EXPECT_EQ(gj::Marshal(v), R"({"a":[true,null,"x",{"y":2,"z":1}],"b":1,"c":{},"d":[]})");
  EXPECT_EQ(gj::Marshal(Json()), "null");
  // Byte order, as Go sorts map keys: upper case before lower case, "a" before "a2" before "b".
  EXPECT_EQ(gj::Marshal(Json::parse(R"({"b":0,"a2":0,"a":0,"B":0,"é":0})")), R"({"B":0,"a":0,"a2":0,"b":0,"é":0})");
}

TEST(GoJsonMarshal, EscapesStringsAsGoDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\u2028 \u2029", R"("\u2028 \u2029")"},
      {std::string("\x01\b\f\n\r\t\\", 7), R"("\u0001\b\f\n\r\t\\")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"é😀/", "\"é😀/\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(gj::Marshal(Json(in)), want) << want;
  EXPECT_EQ(gj::Marshal(Json("<&>"), false), "\"<&>\"");
  EXPECT_EQ(gj::Marshal(Json{{"<k>", "v"}}), R"({"\u003ck\u003e":"v"})");
}

// Floats are written as plain decimals from 1e-6 up to below 1e21 and in exponent form outside
// that range, with the exponent's leading zero dropped (1e-7, where %v prints 1e-07). Negative
// zero keeps its sign, and values held as integers print all their digits. NaN and infinity come
// out as null.
TEST(GoJsonMarshal, NumbersInGoFloatForm) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(1e-7), "1e-7"},
      {Json(1.5e-7), "1.5e-7"},
      {Json(1e-6), "0.000001"},
      {Json(1e21), "1e+21"},
      {Json(1e20), "100000000000000000000"},
      {Json(123456789.0), "123456789"},
      {Json(3.0), "3"},
      {Json(1.5), "1.5"},
      {Json(-0.0), "-0"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(5e-324), "5e-324"},
      {Json(12345678901234567890ULL), "12345678901234567890"},
      {Json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Json(std::nan("")), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(gj::Marshal(in), want);
}

// Each nesting level adds one indent after the prefix, every line after the first starts with the
// prefix, and keys are followed by ": ". An empty object or array stays on one line, and a
// top-level scalar or empty array is written with no newline at all.
TEST(GoJsonMarshal, IndentsWithPrefixAndKeepsEmptyContainersCompact) {
  const Json v = Json::parse(R"({"b":[1,2],"a":{},"c":[],"d":{"e":"<x>"}})");
  EXPECT_EQ(gj::MarshalIndent(v, "", "  "),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": \"\\u003cx\\u003e\"\n"
            "  }\n"
            "}");
  // With prefix ">" the opening brace gets no prefix, but the member line and the closing brace
  // do.
  EXPECT_EQ(gj::MarshalIndent(Json{{"a", 1}}, ">", "\t"), "{\n>\t\"a\": 1\n>}");
  EXPECT_EQ(gj::MarshalIndent(Json(5), "", "  "), "5");
  EXPECT_EQ(gj::MarshalIndent(Json::array(), "", "  "), "[]");
}

// DecodeFirst stops after the first complete value and ignores what follows. "123abc" gives 123,
// and "01" gives 0 because a leading zero ends the number.
TEST(GoJsonDecodeFirst, ReadsOneValueAndIgnoresTheRest) {
  EXPECT_EQ(*gj::DecodeFirst(R"({"a":1} trailing junk)"), Json::parse(R"({"a":1})"));
  EXPECT_EQ(*gj::DecodeFirst("123abc"), Json(123));
  EXPECT_EQ(*gj::DecodeFirst("  [1, 2]\n[3]"), Json::parse("[1,2]"));
  EXPECT_EQ(*gj::DecodeFirst("01"), Json(0));
  EXPECT_EQ(*gj::DecodeFirst("\"x\"\"y\""), Json("x"));
}

// Empty or blank input is EOF, and input that ends inside a value is "unexpected EOF". Otherwise
// the message names the offending character and what was expected there. A non-ASCII character is
// named by its first byte taken as a code point, so 'é' shows as 'Ã'. 1e400 is valid syntax but
// overflows float64, so it is reported as an unmarshal error. 10001 nested brackets exceed the
// depth limit.
TEST(GoJsonDecodeFirst, ErrorsInGoWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF"},
      {"   \n", "EOF"},
      {R"({"a":)", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"("a\qb")", "invalid character 'q' in string escape code"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"é", "invalid character 'Ã' looking for beginning of value"},
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
  };
  for (const auto& [in, want] : cases) {
    auto r = gj::DecodeFirst(in);
    ASSERT_FALSE(r.ok()) << in.substr(0, 20);
    EXPECT_EQ(r.error().message(), want) << in.substr(0, 20);
  }
  // Exactly 10000 nested arrays still decode, so the limit rejects only the 10001st level.
  EXPECT_TRUE(gj::DecodeFirst(std::string(10000, '[') + std::string(10000, ']')).ok());
}

// An escaped surrogate pair combines into one code point. A lone or reversed surrogate becomes one
// U+FFFD per escape, and an invalid raw byte in a string also becomes U+FFFD. A whole number
// within int64 is stored as an integer even when written 1.0. -0 stays a float to keep its sign,
// and 12345678901234567890, past int64, becomes a float64, so Marshal prints its shortest float64
// digits.
TEST(GoJsonDecode, StringsAndNumbersAsGoReadsThem) {
  EXPECT_EQ(*gj::DecodeFirst(R"("\ud83d\ude00\u00e9\/")"), Json("😀é/"));
  EXPECT_EQ(*gj::DecodeFirst(R"("\ud83d!")"), Json("\uFFFD!"));
  EXPECT_EQ(*gj::DecodeFirst(R"("\ude00\ud83dx")"), Json("\uFFFD\uFFFDx"));
  EXPECT_EQ(*gj::DecodeFirst("\"a\xff" "b\""), Json("a\uFFFDb"));
  const Json nums = *gj::DecodeFirst("[1.0, 1.5, -0, 12345678901234567890, 1e2, -7]");
  EXPECT_TRUE(nums[0].is_number_integer());
  EXPECT_EQ(nums[0], Json(1));
  EXPECT_TRUE(nums[1].is_number_float());
  EXPECT_TRUE(nums[2].is_number_float());
  EXPECT_TRUE(std::signbit(nums[2].get<double>()));
  EXPECT_TRUE(nums[3].is_number_float());
  EXPECT_EQ(gj::Marshal(nums), "[1,1.5,-0,12345678901234567000,100,-7]");
  // Duplicate keys: the last one wins.
  EXPECT_EQ((*gj::DecodeFirst(R"({"a":1,"a":2})"))["a"], Json(2));
}

// Member returns null for a missing key, for a member of null and for a non-object, so chained
// lookups need no checks in between.
TEST(GoJsonMember, MissingMembersReadAsNull) {
  const Json obj = Json::parse(R"({"a":{"b":[1]},"n":null})");
  EXPECT_EQ(gj::Member(gj::Member(obj, "a"), "b"), Json::parse("[1]"));
  EXPECT_TRUE(gj::Member(obj, "missing").is_null());
  EXPECT_TRUE(gj::Member(gj::Member(obj, "n"), "x").is_null());
  EXPECT_TRUE(gj::Member(Json::array(), "a").is_null());
}

// Unmarshal allows surrounding white space but nothing else, so "01" fails at the '1'. A text cut
// short gives "unexpected end of JSON input" rather than the decoder's "unexpected EOF". Valid
// applies the same whole-text rule and rejects empty text.
TEST(GoJsonUnmarshal, TheWholeTextMustBeOneValue) {
  EXPECT_EQ(*gj::Unmarshal(" {\"a\":[1]} \n"), Json::parse(R"({"a":[1]})"));
  EXPECT_EQ(gj::Unmarshal(R"({"a":1} x)").error().message(), "invalid character 'x' after top-level value");
  EXPECT_EQ(gj::Unmarshal("01").error().message(), "invalid character '1' after top-level value");
  EXPECT_EQ(gj::Unmarshal(R"({"a":)").error().message(), "unexpected end of JSON input");
  EXPECT_EQ(gj::Unmarshal("").error().message(), "unexpected end of JSON input");
  EXPECT_TRUE(gj::Valid("[1, {\"a\": null}]"));
  EXPECT_FALSE(gj::Valid("[1] 2"));
  EXPECT_FALSE(gj::Valid(""));
}

// A text that ends inside a value: json.Unmarshal's scanner reads one blank past the end, so inside a literal, a
// number or an escape the error names that blank; a decoder reports any cut value as "unexpected EOF".
TEST(GoJsonUnmarshal, TextsCutInsideAValue) {
  // Each text goes to all three functions: unmarshal is Unmarshal's expected message, decoder is
  // DecodeFirst's, and Valid must reject every text.
  struct CutCase {
    const char* text;
    const char* unmarshal;
    const char* decoder;
  };
  const std::vector<CutCase> cases = {
      {"t", "invalid character ' ' in literal true (expecting 'r')", "unexpected EOF"},
      {"tr", "invalid character ' ' in literal true (expecting 'u')", "unexpected EOF"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')", "unexpected EOF"},
      {"n", "invalid character ' ' in literal null (expecting 'u')", "unexpected EOF"},
      {"nu", "invalid character ' ' in literal null (expecting 'l')", "unexpected EOF"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')", "unexpected EOF"},
      {"f", "invalid character ' ' in literal false (expecting 'a')", "unexpected EOF"},
      {"fal", "invalid character ' ' in literal false (expecting 's')", "unexpected EOF"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')", "unexpected EOF"},
      {"[tru", "invalid character ' ' in literal true (expecting 'e')", "unexpected EOF"},
      {R"({"a":nul)", "invalid character ' ' in literal null (expecting 'l')", "unexpected EOF"},
      {"-", "invalid character ' ' in numeric literal", "unexpected EOF"},
      {"1.", "invalid character ' ' after decimal point in numeric literal", "unexpected EOF"},
      {"1e", "invalid character ' ' in exponent of numeric literal", "unexpected EOF"},
      {"[1e+", "invalid character ' ' in exponent of numeric literal", "unexpected EOF"},
      {R"("\u12)", "invalid character ' ' in \\u hexadecimal character escape", "unexpected EOF"},
      {R"("\ud83d\u)", "invalid character ' ' in \\u hexadecimal character escape", "unexpected EOF"},
      {R"("\)", "invalid character ' ' in string escape code", "unexpected EOF"},
      // A blank is allowed where these end, so the end itself is the error.
      {R"("ab)", "unexpected end of JSON input", "unexpected EOF"},
      {"[1", "unexpected end of JSON input", "unexpected EOF"},
      {"[1,", "unexpected end of JSON input", "unexpected EOF"},
      {R"({"a")", "unexpected end of JSON input", "unexpected EOF"},
      {"{", "unexpected end of JSON input", "unexpected EOF"},
      // A real blank after the cut is the same error for both.
      {"tru ", "invalid character ' ' in literal true (expecting 'e')",
       "invalid character ' ' in literal true (expecting 'e')"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')",
       "invalid character 'x' in literal true (expecting 'r')"},
  };
  for (const auto& c : cases) {
    auto u = gj::Unmarshal(c.text);
    ASSERT_FALSE(u.ok()) << c.text;
    EXPECT_EQ(u.error().message(), c.unmarshal) << c.text;
    auto d = gj::DecodeFirst(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error().message(), c.decoder) << c.text;
    EXPECT_FALSE(gj::Valid(c.text)) << c.text;
  }
  // A complete literal or number that ends exactly at the end of the text still parses, so the
  // blank read past the end matters only inside an unfinished token.
  EXPECT_EQ(*gj::Unmarshal("true"), Json(true));
  EXPECT_EQ(*gj::Unmarshal("-1.5e+2"), Json(-150.0));
}

// Default members are zero or empty, so a member absent from the input reads back as 0, empty or
// unset.
struct Owner {
  std::string login;
  int64_t id = 0;
};

// Has one field of each kind the Record tests decode: scalars, a string list, a nested record, a
// list of records, an optional record, raw Json, a string-keyed map and an unsigned count.
struct Project {
  int64_t id = 0;
  std::string name;
  bool archived = false;
  double score = 0;
  std::vector<std::string> tags;
  Owner owner;
  std::vector<Owner> members;
  std::optional<Owner> lead;
  Json meta;
  std::map<std::string, int> counts;
  uint32_t stars = 0;
};

// The first argument is the Go type name used in messages, and each Field ties a JSON key to a
// member. The "int64" argument sets the Go type named when id mismatches; without it, as for
// Project::id, messages say int.
const gj::Record<Owner> kOwner("api.Owner", {
                                                gj::Field("login", &Owner::login),
                                                gj::Field("id", &Owner::id, "int64"),
                                            });

// owner, members and lead take kOwner, so they decode through Owner's table. Their messages name
// api.Owner, and inner field paths start with Owner and the outer key, as in Owner.owner.id.
const gj::Record<Project> kProject("api.Project", {
                                                      gj::Field("id", &Project::id),
                                                      gj::Field("name", &Project::name),
                                                      gj::Field("archived", &Project::archived),
                                                      gj::Field("score", &Project::score),
                                                      gj::Field("tags", &Project::tags),
                                                      gj::Field("owner", &Project::owner, kOwner),
                                                      gj::Field("members", &Project::members, kOwner),
                                                      gj::Field("lead", &Project::lead, kOwner),
                                                      gj::Field("meta", &Project::meta),
                                                      gj::Field("counts", &Project::counts),
                                                      gj::Field("stars", &Project::stars),
                                                  });

// Keys match fields case-insensitively, so NAME and Id fill name and id. Unknown keys are skipped
// however deep they go, and a member absent from an element keeps its default. An empty object
// decodes to all defaults, with lead unset.
TEST(GoJsonRecord, FillsDeclaredFieldsAndIgnoresTheRest) {
  auto r = kProject.Decode(Json::parse(R"({
      "id": 7, "NAME": "demo", "archived": true, "score": 2.5, "tags": ["a", "b"],
      "owner": {"login": "ada", "id": 1}, "members": [{"login": "bo"}, {"login": "cy", "Id": 3}],
      "lead": {"login": "dee"}, "meta": {"x": [1, null]}, "counts": {"open": 2}, "stars": 9,
      "unknown": {"deep": [1, 2, 3]}})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->name, "demo");
  EXPECT_TRUE(r->archived);
  EXPECT_DOUBLE_EQ(r->score, 2.5);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->owner.login, "ada");
  ASSERT_EQ(r->members.size(), 2u);
  EXPECT_EQ(r->members[1].id, 3);
  ASSERT_TRUE(r->lead.has_value());
  EXPECT_EQ(r->lead->login, "dee");
  EXPECT_EQ(r->meta, Json::parse(R"({"x":[1,null]})"));
  EXPECT_EQ(r->counts.at("open"), 2);
  EXPECT_EQ(r->stars, 9u);

  auto empty = kProject.Decode(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->id, 0);
  EXPECT_TRUE(empty->name.empty());
  EXPECT_FALSE(empty->lead.has_value());
}

// A message names the JSON kind, then the struct and field path, then the Go type. The number's
// own text is included only for a number an integer field cannot hold (1.5, or -1 for the unsigned
// stars). List elements and map values report their element type. When id and archived both fail,
// only id's error comes back, and id comes first in both the text and the table.
TEST(GoJsonRecord, TypeMismatchesFailWithGoMessages) {
  const std::string prefix = "json: cannot unmarshal ";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"id":"7"})", "string into Go struct field Project.id of type int"},
      {R"({"id":1.5})", "number 1.5 into Go struct field Project.id of type int"},
      {R"({"stars":-1})", "number -1 into Go struct field Project.stars of type uint"},
      {R"({"name":5})", "number into Go struct field Project.name of type string"},
      {R"({"archived":"yes"})", "string into Go struct field Project.archived of type bool"},
      {R"({"score":{}})", "object into Go struct field Project.score of type float64"},
      {R"({"tags":"x"})", "string into Go struct field Project.tags of type []string"},
      {R"({"tags":["a",1]})", "number into Go struct field Project.tags of type string"},
      {R"({"owner":{"id":"x"}})", "string into Go struct field Owner.owner.id of type int64"},
      {R"({"owner":[]})", "array into Go struct field Project.owner of type api.Owner"},
      {R"({"members":{}})", "object into Go struct field Project.members of type []api.Owner"},
      {R"({"members":[{"login":true}]})", "bool into Go struct field Owner.members.login of type string"},
      {R"({"counts":{"a":"x"}})", "string into Go struct field Project.counts of type int"},
      {R"({"id":"a","archived":"b"})", "string into Go struct field Project.id of type int"},
  };
  for (const auto& [in, want] : cases) {
    auto r = kProject.Decode(Json::parse(in));
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().message(), prefix + want) << in;
  }
}

// Decoding into an existing object goes on after a mismatch: name and the good map entry are still
// set, the failing id keeps its old value, and the returned Status carries the error.
TEST(GoJsonRecord, AMismatchStillFillsTheOtherFields) {
  Project p;
  qov::Status s = kProject.Decode(Json::parse(R"({"id":"x","name":"kept","counts":{"a":1,"b":"no"}})"), p);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(p.name, "kept");
  EXPECT_EQ(p.counts.at("a"), 1);
  EXPECT_EQ(p.id, 0);
}

// A null member leaves a scalar or record field unchanged but empties a list and resets an
// optional; owner set to null is accepted without error.
TEST(GoJsonRecord, NullLeavesValuesButClearsListsAndOptionals) {
  Project p;
  p.name = "before";
  p.tags = {"t"};
  p.lead = Owner{"x", 1};
  ASSERT_TRUE(kProject.Decode(Json::parse(R"({"name":null,"tags":null,"lead":null,"owner":null})"), p).ok());
  EXPECT_EQ(p.name, "before");
  EXPECT_TRUE(p.tags.empty());
  EXPECT_FALSE(p.lead.has_value());
}

// Decode needs an object and DecodeList an array; otherwise the error names the top-level Go type.
// DecodeList stops at the first failing element and returns only that error, not a partial list.
TEST(GoJsonRecord, TopLevelShapes) {
  EXPECT_EQ(kProject.Decode(Json::array()).error().message(),
            "json: cannot unmarshal array into Go value of type api.Project");
  EXPECT_EQ(kProject.DecodeList(Json::object()).error().message(),
            "json: cannot unmarshal object into Go value of type []api.Project");
  auto list = kProject.DecodeList(Json::parse(R"([{"id":1},{"id":"x"},{"id":3}])"));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "json: cannot unmarshal string into Go struct field Project.id of type int");
  auto ok = kProject.DecodeList(Json::parse(R"([{"id":1},{"id":2}])"));
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id, 2);
}

}  // namespace
