// Function declarations: a call is checked as Python checks it (wording compared with python3 itself), values are
// converted by the C++ parameter types, results come back as JSON, and a leading ModuleContext is handed in.
#include "sdk/function.h"

#include <gtest/gtest.h>

#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/record.h"
#include "tests/lib/py/oracle.h"

namespace sdk {
namespace {

using qov::Json;

// A Python signature and the same parameters declared for the kit.
struct Sig {
  // python holds the same signature as Python source; its function name is the text between 'def '
  // and '('.
  std::string python;  // "def f(a, b=1, *, c): pass"
  std::vector<Param> params;
};

// kw copies a Param and marks it keyword-only, standing for the parameters after * in the Python
// source.
Param kw(Param p) {
  p.keyword_only = true;
  return p;
}

// Returns 'ok ' followed by the compact JSON array of bound values, or the TypeError text. These
// are the two forms the Python script prints, so each case compares as one string. rest is handed
// to bind but not inspected.
std::string bind_outcome(const Signature& sig, const Json& positional, const Json& keywords) {
  Args args;
  args.positional = positional;
  args.keywords = keywords;
  try {
    Json rest;
    auto values = sig.bind(args, &rest);
    Json bound = Json::array();
    // bind yields pointers, dereferenced here while args is still alive.
    for (const Json* v : values) bound.push_back(*v);
    return "ok " + bound.dump();
  } catch (const py::TypeError& e) {
    return e.what();
  }
}

// Without python3 there is no oracle to compare with, so the test is skipped rather than failed.
TEST(SdkFunctionSignature, ChecksCallsAsPythonDoes) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // The calls give each signature too few, too many, duplicate, unknown and keyword-only
  // arguments, so the wording of each kind of TypeError is compared.
  const std::vector<Sig> sigs = {
      {"def f(a, b, c, d=1, *, e=2, g): return [a, b, c, d, e, g]",
       {arg("a"), arg("b"), arg("c"), arg("d") = 1, kw(arg("e") = 2), kw(arg("g"))}},
      {"def h(a, b, *, k=False): return [a, b, k]", {arg("a"), arg("b"), kw(arg("k") = false)}},
      {"def z(): return []", {}},
      {"def one(a): return [a]", {arg("a")}},
      {"def opt(a=None): return [a]", {arg("a") = nullptr}},
      {"def kwo(*, a, b, c): return [a, b, c]", {kw(arg("a")), kw(arg("b")), kw(arg("c"))}},
      {"def var(a, *texts, k=1): return [a, texts, k]", {arg("a"), var_args("texts"), kw(arg("k") = 1)}},
      {"def only(*texts): return [texts]", {var_args("texts")}},
  };
  // {signature index, positional, keywords}
  const std::vector<std::tuple<size_t, Json, Json>> calls = {
      {0, Json::array(), Json::object()},
      {0, Json::array({1}), Json{{"g", 1}}},
      {0, Json::array({1, 2}), Json{{"g", 1}}},
      {0, Json::array({1, 2, 3}), Json::object()},
      {0, Json::array({1, 2, 3}), Json{{"g", 0}}},
      {0, Json::array({1, 2, 3, 4, 5}), Json::object()},
      {0, Json::array({1, 2, 3, 4, 5}), Json{{"e", 1}}},
      {0, Json::array({1, 2, 3, 4, 5}), Json{{"e", 1}, {"g", 2}}},
      {0, Json::array({1, 2, 3, 4, 5}), Json{{"d", 1}}},
      {0, Json::array({1}), Json{{"a", 2}}},
      {0, Json::array({1}), Json{{"x", 2}}},
      {0, Json::array({1}), Json{{"b", 1}, {"x", 1}}},
      {0, Json::array({1, 2, 3, 4, 5, 6}), Json{{"x", 1}}},
      {0, Json::array(), Json{{"g", 1}, {"c", 3}, {"a", 1}, {"b", 2}}},
      {1, Json::array({1, 2, 3}), Json::object()},
      {1, Json::array({1, 2, 3}), Json{{"k", 1}}},
      {1, Json::array(), Json{{"x", 1}}},
      {1, Json::array({1}), Json{{"b", 2}, {"k", true}}},
      {2, Json::array({1}), Json::object()},
      {2, Json::array({1, 2}), Json::object()},
      {2, Json::array(), Json{{"a", 1}}},
      {3, Json::array(), Json::object()},
      {3, Json::array({1, 2}), Json::object()},
      {4, Json::array({1, 2, 3}), Json::object()},
      {4, Json::array(), Json::object()},
      {5, Json::array(), Json::object()},
      {5, Json::array(), Json{{"b", 1}}},
      {5, Json::array(), Json{{"c", 1}, {"a", 1}, {"b", 1}}},
      {5, Json::array({1}), Json{{"a", 1}}},
      {6, Json::array(), Json::object()},
      {6, Json::array({1}), Json::object()},
      {6, Json::array({1, 2, 3}), Json{{"k", 5}}},
      {6, Json::array({1, 2}), Json{{"texts", 5}}},
      {6, Json::array({1, 2}), Json{{"a", 5}}},
      {6, Json::array(), Json{{"a", 5}}},
      {7, Json::array(), Json::object()},
      {7, Json::array({"x", nullptr, 3}), Json::object()},
      {7, Json::array(), Json{{"texts", Json::array()}}},
  };

  // All calls go to python3 in one input, so the interpreter runs once for the whole table.
  Json input = Json::array();
  for (const auto& [i, positional, keywords] : calls) {
    input.push_back({{"def", sigs[i].python}, {"args", positional}, {"kwargs", keywords}});
  }
  // Each def runs in a fresh scope. A call's result is printed with compact separators to match
  // Json::dump, and a tuple of gathered arguments prints as a JSON list.
  const std::string script = R"(
import json, sys
out = []
for case in json.load(sys.stdin):
    scope = {}
    exec(case["def"], scope)
    name = case["def"][4:case["def"].index("(")]
    try:
        out.append("ok " + json.dumps(scope[name](*case["args"], **case["kwargs"]), separators=(",", ":")))
    except TypeError as e:
        out.append(str(e))
print(json.dumps(out))
)";
  auto oracle = py_test::run_python(script, input.dump());
  ASSERT_TRUE(oracle.has_value());
  Json expected = Json::parse(*oracle);
  // Equal sizes keep expected[n] aligned with calls[n].
  ASSERT_EQ(expected.size(), calls.size());
  for (size_t n = 0; n < calls.size(); ++n) {
    const auto& [i, positional, keywords] = calls[n];
    // Same slice as the script: for 'def kwo(*, a...' find('(') is 7, so substr(4, 3) gives kwo.
    std::string name = sigs[i].python.substr(4, sigs[i].python.find('(') - 4);
    Signature sig(name, sigs[i].params);
    EXPECT_EQ(bind_outcome(sig, positional, keywords), expected[n].get<std::string>())
        << sigs[i].python << " called with " << positional.dump() << " " << keywords.dump();
  }
}

// ---- conversions ------------------------------------------------------------------------------------------------

struct Item {
  // Fields absent from the JSON keep these defaults, so an object with only sku reads as count 1,
  // note null and no tags.
  std::string sku;
  int64_t count = 1;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  bool operator==(const Item&) const = default;
};

// The pointer argument only picks this overload for Item. The static Record is built once and
// fixes the field names and the order they are written in.
const Record<Item>& record_of(const Item*) {
  static const Record<Item> record("Item", {field("sku", &Item::sku), field("count", &Item::count),
                                            field("note", &Item::note), field("tags", &Item::tags)});
  return record;
}
// These hooks let Json convert Item both ways, as get<Item> does at the end of the records test.
void to_json(Json& j, const Item& i) { j = record_to_json(i); }
void from_json(const Json& j, Item& i) { record_from_json(j, i, "item"); }

// Args::from_json takes a JSON array as positional values and an object as keywords, and the tests
// below use both. The context defaults to an empty one.
Json call(const FunctionDef& f, const Json& args, const ModuleContext& ctx = {}) {
  return f.call(ctx, Args::from_json(args));
}

// Only TypeError is caught; any other exception leaves and fails the test.
std::string type_error(const FunctionDef& f, const Json& args) {
  try {
    call(f, args);
  } catch (const py::TypeError& e) {
    return e.what();
  }
  return "no TypeError";
}

TEST(SdkFunctionDef, ParameterTypesDriveTheConversions) {
  // kw_only() makes the parameters after it keyword-only, so loud can be given only by name.
  auto label = def(
      "label",
      [](const std::string& name, std::optional<std::string> suffix, int64_t times, bool loud) {
        std::string out;
        for (int64_t i = 0; i < times; ++i) out += name + suffix.value_or("");
        return loud ? out + "!" : out;
      },
      arg("name"), arg("suffix") = nullptr, arg("times") = 1, kw_only(), arg("loud") = false);
  EXPECT_EQ(call(label, Json::array({"a"})), "a");
  EXPECT_EQ(call(label, Json::array({"a", "-", 2})), "a-a-");
  // times 2.0 is a whole float and reads as 2, and loud takes the truth of 'yes', so the name is
  // repeated twice with a mark.
  EXPECT_EQ(call(label, Json{{"name", "a"}, {"times", 2.0}, {"loud", "yes"}}), "aa!");  // a whole float; truth
  // An empty list is false, so no mark is added.
  EXPECT_EQ(call(label, Json{{"name", "a"}, {"loud", Json::array()}}), "a");

  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::array({7}), "Argument 'name' has incorrect type (expected str, got int)"},
      {Json::array({"a", 1}), "Argument 'suffix' has incorrect type (expected str, got int)"},
      {Json::array({"a", nullptr, "2"}), "Argument 'times' has incorrect type (expected int, got str)"},
      {Json::array({"a", nullptr, 2.9}), "Argument 'times' has incorrect type (expected int, got float)"},
      {Json::array({"a", nullptr, 1, true}), "label() takes from 1 to 3 positional arguments but 4 were given"},
      {Json::object(), "label() missing 1 required positional argument: 'name'"},
  };
  for (const auto& [args, message] : refusals) EXPECT_EQ(type_error(label, args), message) << args.dump();
  // 1e300 is a whole float too large for int64_t, so it raises OverflowError instead of a type
  // error.
  EXPECT_THROW(call(label, Json::array({"a", nullptr, 1e300})), py::OverflowError);
}

// The three integer readings side by side: a fraction is never dropped silently (only TruncatedInt drops it, for
// the parameters documented so), and nothing beyond 64 bits wraps around.
TEST(SdkFunctionDef, VarArgsGatherTheRestIntoAList) {
  // var_args gathers every positional value after sep into texts; loud follows it and is reached
  // only by name.
  auto joined = def(
      "joined",
      [](const std::string& sep, const std::vector<std::string>& texts, bool loud) {
        std::string out;
        for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? sep : "") + texts[i];
        return loud ? out + "!" : out;
      },
      arg("sep"), var_args("texts"), arg("loud") = false);
  EXPECT_EQ(call(joined, Json::array({"-"})), "");
  EXPECT_EQ(call(joined, Json::array({"-", "a", "b", "c"})), "a-b-c");
  // No texts give an empty join, and loud adds the mark to it.
  EXPECT_EQ(call(joined, Json{{"sep", "+"}, {"loud", true}}), "!");
  Args mixed;
  mixed.positional = Json::array({"/", "x", "y"});
  mixed.keywords = Json{{"loud", 1}};
  // Positional and keyword values mix: x and y become texts, and loud=1 counts as true.
  EXPECT_EQ(joined.call({}, mixed), "x/y!");
  // The parameter after *texts is keyword-only: a fourth positional value is one more text, never `loud`.
  EXPECT_EQ(type_error(joined, Json::array({"/", "x", true})),
            "Argument 'texts' has incorrect type (expected list of str, got list)");
  // texts cannot be passed by keyword, as in Python.
  EXPECT_EQ(type_error(joined, Json{{"sep", "/"}, {"texts", Json::array()}}),
            "joined() got an unexpected keyword argument 'texts'");

  // A Json parameter takes the gathered values as they are, of any type, and an empty call gives
  // an empty array.
  auto any = def("any", [](const Json& values) { return values; }, var_args("values"));
  EXPECT_EQ(call(any, Json::array({1, nullptr, "a"})), Json::array({1, nullptr, "a"}));
  EXPECT_EQ(call(any, Json::array()), Json::array());
}

// A case row reads: value, then the result through int64_t, StrictInt and TruncatedInt. Strings
// are refused by all three and values outside int64 overflow. StrictInt refuses a float before
// looking at its size, so ±1e19 is a type error there, and TruncatedInt cuts toward zero, turning
// -2.9 into -2.
TEST(SdkFunctionDef, IntegersAreReadOneOfThreeWays) {
  // Each outcome becomes one string, the dumped result or the error, so a whole case row compares
  // at once.
  auto outcome = [](const FunctionDef& f, const Json& value) -> std::string {
    try {
      return call(f, Json::array({value})).dump();
    } catch (const py::TypeError& e) {
      return std::string("TypeError: ") + e.what();
    } catch (const py::OverflowError&) {
      return "OverflowError";
    }
  };
  auto plain = def("plain", [](int64_t n) { return n; }, arg("n"));
  auto strict = def("strict", [](StrictInt n) { return static_cast<int64_t>(n); }, arg("n"));
  auto cut = def("cut", [](TruncatedInt n) { return static_cast<int64_t>(n); }, arg("n"));
  auto narrow = def("narrow", [](int n) { return n; }, arg("n"));
  const std::string not_int_float = "TypeError: Argument 'n' has incorrect type (expected int, got float)";
  const std::string not_int_str = "TypeError: Argument 'n' has incorrect type (expected int, got str)";
  struct Case {
    Json value;
    std::string plain, strict, cut;
  };
  const std::vector<Case> cases = {
      {7, "7", "7", "7"},
      {-7, "-7", "-7", "-7"},
      {true, "1", "1", "1"},
      {2.0, "2", not_int_float, "2"},
      {1.9, not_int_float, not_int_float, "1"},
      {-2.9, not_int_float, not_int_float, "-2"},
      {"3", not_int_str, not_int_str, not_int_str},
      {INT64_MAX, "9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {static_cast<uint64_t>(INT64_MAX) + 1, "OverflowError", "OverflowError", "OverflowError"},
      {UINT64_MAX, "OverflowError", "OverflowError", "OverflowError"},  // never -1
      {1e19, "OverflowError", not_int_float, "OverflowError"},
      {-1e19, "OverflowError", not_int_float, "OverflowError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(plain, c.value), c.plain) << c.value.dump();
    EXPECT_EQ(outcome(strict, c.value), c.strict) << c.value.dump();
    EXPECT_EQ(outcome(cut, c.value), c.cut) << c.value.dump();
  }
  EXPECT_EQ(outcome(narrow, 1.5), not_int_float);  // every integral parameter type reads as int64_t does
  // In a list and as None-or-int the same reading applies, naming the parameter.
  auto ids = def("ids", [](const std::vector<int64_t>& v, std::optional<StrictInt> o) { return v.size() + (o ? 1 : 0); },
                 arg("ids"), arg("other") = nullptr);
  // ids reads [1, 2.0] as two integers and other 3 adds one, so the result is 3.
  EXPECT_EQ(call(ids, Json::array({{1, 2.0}, 3})), 3);
  // A bad item is reported under the list parameter's name with the item's expected type.
  EXPECT_EQ(type_error(ids, Json::array({{1, 2.5}})), "Argument 'ids' has incorrect type (expected int, got float)");
  // other is StrictInt, so 3.0 is refused there though the list accepted 2.0.
  EXPECT_EQ(type_error(ids, Json::array({Json::array(), 3.0})),
            "Argument 'other' has incorrect type (expected int, got float)");
}

TEST(SdkFunctionDef, RecordsCrossAsTheirFieldsInOrder) {
  auto bump = def("bump", [](const Item& item, const Item* other) {
    Item out = item;
    out.count += other != nullptr ? other->count : 1;
    return out;
  }, arg("item"), arg("other") = nullptr);
  // One positional object with only sku: count defaults to 1 and other is null, so 1 is added,
  // giving 2. The dump follows the record's field order.
  EXPECT_EQ(call(bump, Json::array({{{"sku", "x"}}})).dump(),
            R"({"sku":"x","count":2,"note":null,"tags":[]})");
  // tags comes first in the input yet is written last, in field order; 3 plus the other item's
  // count 4 gives 7.
  EXPECT_EQ(call(bump, Json::array({{{"tags", {"a"}}, {"sku", "y"}, {"count", 3}}, {{"count", 4}}})).dump(),
            R"({"sku":"y","count":7,"note":null,"tags":["a"]})");

  // A bad field is reported under the field's own name, not the parameter's. A value that is no
  // object names the parameter and the record.
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::array({"x"}), "Argument 'item' has incorrect type (expected Item, got str)"},
      {Json::array({{{"sku", 1}}}), "Argument 'sku' has incorrect type (expected str, got int)"},
      {Json::array({{{"tags", "a"}}}), "Argument 'tags' has incorrect type (expected list, got str)"},
      {Json::array({{{"tags", {"a", 1}}}}), "Argument 'tags' has incorrect type (expected list of str, got list)"},
      {Json::array({Json::object(), 5}), "Argument 'other' has incorrect type (expected Item, got int)"},
  };
  for (const auto& [args, message] : refusals) EXPECT_EQ(type_error(bump, args), message) << args.dump();

  // A list of records, each read with the record's table.
  auto count = def("count", [](const std::vector<Item>& items) {
    int64_t n = 0;
    for (const auto& i : items) n += i.count;
    return n;
  }, arg("items"));
  // The first item keeps the default count 1 and the second gives 4, so 5.
  EXPECT_EQ(call(count, Json::array({Json::array({{{"sku", "a"}}, {{"sku", "b"}, {"count", 4}}})})), 5);
  EXPECT_EQ(type_error(count, Json::array({Json::object()})),
            "Argument 'items' has incorrect type (expected list, got dict)");
  EXPECT_EQ(type_error(count, Json::array({Json::array({3})})),
            "Argument 'items' has incorrect type (expected list of Item, got list)");

  // The same table reads the JSON form back.
  Item item = Json{{"sku", "z"}, {"note", "n"}}.get<Item>();
  // get<Item> reads through from_json, so the missing count takes its default 1 and the missing
  // tags stay empty.
  EXPECT_EQ(item, (Item{"z", 1, "n", {}}));
}

// A record read by its own from_json (no field table) names itself for the TypeErrors and crosses alone or in a
// list the same way.
struct Member {
  int64_t id = 0;
  std::string name;
};
// The id goes through int_argument under the name id, which yields the float refusal below. A
// missing id reads as 0 and a missing name as empty.
void from_json(const Json& j, Member& m) {
  m.id = int_argument(j.value("id", Json(0)), "id");
  m.name = j.value("name", "");
}
// The type name in the messages comes from this overload, not from the struct.
const char* arg_type_name(const Member*) { return "StoreAgent"; }

TEST(SdkFunctionDef, RecordsWithTheirOwnReaderCrossLikeTables) {
  auto names = def("names", [](const std::vector<Member>& team, const Member& lead) {
    std::string out = lead.name + ":";
    for (const auto& m : team) out += " " + m.name + "#" + std::to_string(m.id);
    return out;
  }, arg("team"), arg("lead"));
  const Json ana = {{"id", 1}, {"name", "Ana"}};
  // Bo has no id and reads as 0.
  EXPECT_EQ(call(names, Json::array({{ana, {{"name", "Bo"}}}, ana})), "Ana: Ana#1 Bo#0");
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::array({ana, ana}), "Argument 'team' has incorrect type (expected list, got dict)"},
      {Json::array({{ana, "Bo"}, ana}), "Argument 'team' has incorrect type (expected list of StoreAgent, got list)"},
      {Json::array({Json::array(), "Ana"}), "Argument 'lead' has incorrect type (expected StoreAgent, got str)"},
      {Json::array({{{{"id", 1.5}}}, ana}), "Argument 'id' has incorrect type (expected int, got float)"},
  };
  for (const auto& [args, message] : refusals) EXPECT_EQ(type_error(names, args), message) << args.dump();
}

TEST(SdkFunctionDef, ResultsAndTheModuleContext) {
  auto none = def("none", [] {});
  // A lambda returning void answers null.
  EXPECT_EQ(call(none, Json::array()), nullptr);
  auto maybe = def("maybe", [](bool give) { return give ? std::optional<std::string>("yes") : std::nullopt; },
                   arg("give"));
  EXPECT_EQ(call(maybe, Json::array({true})), "yes");
  // An empty optional answers null as well.
  EXPECT_EQ(call(maybe, Json::array({false})), nullptr);

  // A leading ModuleContext is the module's own, and is not a parameter of the call.
  auto who = def("who", [](const ModuleContext& ctx, const std::string& greeting) { return greeting + " " + ctx.module; },
                 arg("greeting"));
  ModuleContext ctx;
  ctx.module = "core.sample";
  EXPECT_EQ(call(who, Json::array({"hello"}), ctx), "hello core.sample");
  // The context does not count as a parameter, so who accepts one positional value.
  EXPECT_EQ(type_error(who, Json::array({"a", "b"})), "who() takes 1 positional argument but 2 were given");

  Registry registry;
  // register_module is given ctx with the functions, and the call found through the registry
  // passes only Args yet still sees the module name.
  register_module(registry, Module{"core.sample", {who, none}, {}, {}}, ctx);
  // The names come back as none, who, though the module lists who first.
  EXPECT_EQ(registry.functions("core.sample"), (std::vector<std::string>{"none", "who"}));
  EXPECT_EQ((*registry.find("core.sample", "who"))(Args::from_json(Json{{"greeting", "hi"}})), "hi core.sample");
}

}  // namespace
}  // namespace sdk
