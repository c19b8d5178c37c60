/*
 * Tests the JSON form of the shared records: compact text with keys in a fixed order, absent
 * optionals written as null, and invalid UTF-8 from other applications replaced instead of
 * failing. It also tests allowlist_from_json. That function accepts either an object with a
 * processes array of strings or a one-element array holding that list, and answers nullopt for
 * every other shape.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nudo/records.h"

namespace nudo {
namespace {

ElementInfo sample_element() {
  // The text holds a non-ASCII character and quotes, so both quote escaping and pass-through of
  // UTF-8 are checked.
  return {"Search", "Edit", -20, 30, 200, 24, std::string("caf\xC3\xA9 \"quoted\"")};
}

TEST(Records, SerialiseCompactlyWithKeysInOrder) {
  EXPECT_EQ(to_json(sample_element()),
            R"({"name":"Search","control_type":"Edit","x":-20,"y":30,"width":200,"height":24,)"
            "\"text\":\"caf\xC3\xA9 \\\"quoted\\\"\"}");
  EXPECT_EQ(to_json(CaretInfo{100, 200, 16, "gedit"}),
            R"({"x":100,"y":200,"height":16,"process_name":"gedit"})");
  EXPECT_EQ(to_json(AllowList{{"a.exe", "b"}}), R"({"processes":["a.exe","b"]})");
}

TEST(Records, AbsentOptionalsAreNullNeverMissing) {
  ElementInfo unnamed{"", "Element", 0, 0, 1, 1, std::nullopt};
  EXPECT_EQ(to_json(unnamed),
            R"({"name":"","control_type":"Element","x":0,"y":0,"width":1,"height":1,"text":null})");
  EXPECT_EQ(to_json(GoalContext{"unknown", false, std::nullopt, false}),
            R"({"process_name":"unknown","allowed":false,"element":null,"has_screenshot":false})");
  // An empty optional element serialises as plain null.
  EXPECT_EQ(to_json(std::optional<ElementInfo>{}), "null");

  const auto nested =
      nlohmann::json::parse(to_json(GoalContext{"x", true, sample_element(), true}));
  EXPECT_EQ(nested["element"]["name"], "Search");
  EXPECT_EQ(nested["has_screenshot"], true);
}

TEST(Records, InvalidUtf8FromOtherApplicationsIsReplacedNotFatal) {
  // The name holds a byte that cannot begin UTF-8; parsing the output proves it is still valid
  // JSON.
  ElementInfo broken{"bad \xFF name", "Text", 0, 0, 1, 1, std::nullopt};
  const auto parsed = nlohmann::json::parse(to_json(broken));
  EXPECT_EQ(parsed["name"], "bad \xEF\xBF\xBD name");
}

TEST(Records, AllowListReadsObjectAndPositionalForms) {
  // Whitespace around the document is allowed, and unknown keys with any values are ignored as
  // long as processes is a list of strings.
  const AllowList expected{{"zenity", "Code.exe"}};
  EXPECT_EQ(allowlist_from_json(R"({"processes":["zenity","Code.exe"]})"), expected);
  EXPECT_EQ(allowlist_from_json(R"([["zenity","Code.exe"]])"), expected);
  EXPECT_EQ(allowlist_from_json(" \t\r\n{\"processes\":[]}\n"), AllowList{});
  EXPECT_EQ(allowlist_from_json(R"({"other":{"processes":1},"processes":["a"],"more":[1,null]})"),
            AllowList{{"a"}});
}

TEST(Records, AllowListRejectsEveryOtherShape) {
  // Parsing is strict. It refuses a byte-order mark, comments, trailing commas, repeated keys,
  // trailing text, whitespace other than JSON's four characters, and any positional array without
  // exactly one element.
  const char* const rejected[] = {
      "\xEF\xBB\xBF{\"processes\":[]}",         // byte-order mark
      R"({"processes":["a",]})",                // trailing comma in the array
      R"({"processes":["a"],})",                // trailing comma in the object
      R"({"processes":["a"],"processes":[]})",  // repeated key
      R"({"other":[]})",                        // missing key
      R"({"processes":null})",
      R"({"processes":"a"})",
      R"({"processes":["a",1]})",  // non-string entry
      R"({"processes":["a"]} x)",  // trailing garbage
      R"({"processes":["a"]}{})",
      R"([])",  // positional form of the wrong length
      R"([["a"],["b"]])",
      R"([["a",2]])",
      "{\"processes\":[\"\xC3\x28\"]}",  // invalid UTF-8
      "{\"processes\":[\"a\"]}\x0B",     // vertical tab is not JSON whitespace
      R"(/* note */ {"processes":[]})",
      "",
      "\"processes\"",
  };
  for (const char* text : rejected) {
    EXPECT_EQ(allowlist_from_json(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace nudo
