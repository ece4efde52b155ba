/*
 * Exercises the answer frame without a client or network: a JSON body goes through DecodeAnswer,
 * whose data callback runs codec::Read into small local records, and the tests look at the error
 * text and at what the record holds afterwards. The records reach the codec through DecodeRecord
 * overloads declared beside them, as the header of the codec asks of records. Other tests check
 * the exact bytes of Request::Body and which error messages and status bodies are recognised as
 * sentinels.
 */
#include "gql/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gql/codec.h"

namespace vyx::gql {
namespace {

using nlohmann::json;

// A small record to decode "data" into.
struct Item {
  std::string name;
  // The initialiser matters because Fields skips a missing member and leaves the field as it was.
  int64_t count = 0;
  UUID id;
  Instant at;
  Maybe<std::string> note;
  // Elements are optional so that a null entry stays distinct from an empty object.
  std::vector<Maybe<JSONObject>> entries;
};
// codec::Read finds this by argument-dependent lookup, so it must stay in Item's namespace. Fields
// stops at the first failure, so the order here decides what survives: with a bad "count", name is
// already set while id and the rest are untouched.
Error DecodeRecord(const json& j, Item& r) {
  codec::Fields f(j);
  f("name", r.name);
  f("count", r.count);
  f("id", r.id);
  f("at", r.at);
  f("note", r.note);
  f("entries", r.entries);
  return f.err();
}
struct Data {
  Maybe<Item> item;
  std::vector<Item> items;
};
Error DecodeRecord(const json& j, Data& r) {
  codec::Fields f(j);
  f("item", r.item);
  f("items", r.items);
  return f.err();
}

// Wires the data callback to codec::Read as Call does. The record is filled in place, which is why
// its contents can still be checked after a failure.
Error Decode(const std::string& body, Data& out, Response* keep = nullptr) {
  Response resp;
  resp.data = [&out](const json& d) { return codec::Read(d, out); };
  Error err = DecodeAnswer(body, resp);
  if (keep) *keep = resp;
  return err;
}

TEST(Frame, ErrorListText) {
  struct Case {
    const char* errors;
    const char* text;
  };
  // In the second case the line comes from the first location, so 9 is ignored, and the path a, 0,
  // b reads a[0].b: an index takes brackets, a later name takes a dot. The fractional index 1.9 is
  // cut to 1. A file that is empty or not a text falls back to "input", and a message that already
  // starts with "input:" still gets the prefix.
  const std::vector<Case> cases = {
      {R"([{"message":"boom"}])", "input: boom\n"},
      {R"([{"message":"m","locations":[{"line":3,"column":7},{"line":9}],"path":["a",0,"b"]}])", "input:3: a[0].b m\n"},
      {R"([{"message":"m","locations":[{"line":3}],"path":["a",0,"b"],"extensions":{"file":"f.zqm"}}])",
       "f.zqm:3: a[0].b m\n"},
      {R"([{"message":"m","extensions":{"file":""}}])", "input: m\n"},
      {R"([{"message":"m","extensions":{"file":7}}])", "input: m\n"},
      {R"([{"message":"m","path":[0,"x",1.9,"y"]}])", "input: [0].x[1].y m\n"},
      {R"([{"message":"m","path":[],"locations":[]}])", "input: m\n"},
      {R"([{"message":"one"},{"message":"two","path":["vyx_projects",0,"name"]}])",
       "input: one\ninput: vyx_projects[0].name two\n"},
      {R"([{"message":"input: building metadata failed:{\"a\":1}"}])",
       "input: input: building metadata failed:{\"a\":1}\n"},
  };
  for (const Case& c : cases) {
    Data d;
    // The errors are spliced in as raw JSON beside a null data member, so the callback succeeds
    // and the error can only come from the list.
    Error err = Decode(std::string(R"({"data":null,"errors":)") + c.errors + "}", d);
    ASSERT_NE(err, nullptr) << c.errors;
    EXPECT_EQ(common::TextOf(err), c.text) << c.errors;
    EXPECT_NE(common::As<ErrorList>(err), nullptr);
  }
}

// The errors stand before the data in the body, yet the data must still reach the record, so a
// caller can use a partial answer together with its error.
TEST(Frame, DataIsKeptAlongsideErrors) {
  Data d;
  Error err = Decode(R"({"errors":[{"message":"partial"}],"data":{"item":{"name":"n","count":2}}})", d);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "input: partial\n");
  // Asserted first because OrElse({}) would pass off an absent item as an empty one.
  ASSERT_TRUE(d.item.HasValue());
  EXPECT_EQ(d.item.OrElse({}).name, "n");
  EXPECT_EQ(d.item.OrElse({}).count, 2);
}

TEST(Frame, NullOrMissingDataIsSuccessWithEmptyRecord) {
  // A body that is just null counts as an empty answer, and an "errors" member that is null or []
  // is no failure.
  for (const char* body : {R"({"data":null})", "{}", "null", R"({"data":{},"errors":[]})", R"({"errors":null})"}) {
    Data d;
    EXPECT_EQ(Decode(body, d), nullptr) << body;
    EXPECT_FALSE(d.item.HasValue()) << body;
    EXPECT_TRUE(d.items.empty()) << body;
  }
}

TEST(Frame, NullMembersLeaveEmptyValuesAndUnknownMembersAreIgnored) {
  Data d;
  // The null list element becomes an empty record instead of being dropped, hence two items. The
  // members "other" and "extra" belong to no record and are skipped.
  ASSERT_EQ(Decode(R"({"data":{"items":[{"name":null,"count":null,"id":null,"at":null,"note":null,"entries":null,
                    "other":[1,2]},null],"extra":true},"extensions":{"cost":1}})",
                   d),
            nullptr);
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].name, "");
  EXPECT_EQ(d.items[0].count, 0);
  EXPECT_TRUE(d.items[0].id.IsNil());
  EXPECT_TRUE(d.items[0].at.IsZero());
  EXPECT_FALSE(d.items[0].note.HasValue());
  EXPECT_EQ(d.items[1].name, "");

  // Present but empty values must not turn into absent ones: note "" and entry {} have a value,
  // only the null entry has none. The number 1.0 is dumped as 1 because reading an object
  // normalises its numbers.
  Data e;
  ASSERT_EQ(Decode(R"({"data":{"item":{"note":"","entries":[{"t":1.0},null,{}]}}})", e), nullptr);
  auto item = e.item.OrElse({});
  EXPECT_TRUE(item.note.HasValue());
  ASSERT_EQ(item.entries.size(), 3u);
  EXPECT_EQ(item.entries[0].OrElse({}).dump(), R"({"t":1})");
  EXPECT_FALSE(item.entries[1].HasValue());
  EXPECT_TRUE(item.entries[2].HasValue());
}

TEST(Frame, MalformedAnswersAreDecodingErrors) {
  struct Case {
    const char* body;
    const char* text;  // a part of the error's text
  };
  // Each text is matched as a part of the message. Failures at the top level carry no path, while
  // nested ones show keys and indexes, as in data.items[1].id for the second item. The number
  // 9223372036854775808 is 2^63, one more than int64_t can hold.
  const std::vector<Case> cases = {
      {"not json", "cannot decode the answer: "},
      {R"({"data":{}} trailing)", "cannot decode the answer: "},
      {"[]", "expected an object, got array"},
      {R"({"data":{"item":{"name":5}}})", "at data.item.name: expected a string, got number"},
      {R"({"data":{"item":{"count":1.5}}})", "at data.item.count: number 1.5 is not an integer"},
      {R"({"data":{"item":{"count":"1"}}})", "at data.item.count: expected an integer, got string"},
      {R"({"data":{"item":{"count":9223372036854775808}}})", "does not fit a 64-bit integer"},
      {R"({"data":{"items":[{},{"id":"not-a-uuid"}]}})", "at data.items[1].id: invalid UUID"},
      {R"({"data":{"items":[{"at":"yesterday"}]}})", "at data.items[0].at: cannot parse \"yesterday\""},
      {R"({"data":{"item":{"note":3}}})", "at data.item.note: expected a string, got number"},
      {R"({"data":{"item":{"entries":["x"]}}})", "at data.item.entries[0]: expected an object, got string"},
      {R"({"data":{"items":{}}})", "at data.items: expected an array, got object"},
      {R"({"data":[]})", "at data: expected an object, got array"},
      {R"({"errors":[{"message":"m","path":["a",true]}]})",
       "at errors[0].path[1]: unknown path element of type boolean"},
      {R"({"errors":[{"message":"m","path":"a.b"}]})", "at errors[0].path: expected a path list, got string"},
      {R"({"errors":[{"message":"m","locations":[{"line":"3"}]}]})", "at errors[0].locations[0].line"},
      {R"({"errors":[null]})", "at errors[0]: expected an error object, got null"},
      {R"({"errors":{"message":"m"}})", "at errors: expected an array, got object"},
      {R"({"extensions":[]})", "at extensions: expected an object, got array"},
  };
  for (const Case& c : cases) {
    Data d;
    Error err = Decode(c.body, d);
    ASSERT_NE(err, nullptr) << c.body;
    EXPECT_NE(common::TextOf(err).find(c.text), std::string::npos) << c.body << " gave " << common::TextOf(err);
    // A broken answer must not pass for errors reported by the control plane, even when the broken
    // member is "errors" itself.
    EXPECT_EQ(common::As<ErrorList>(err), nullptr) << c.body;
  }
}

// The list reader appends an element before filling it, so the second item is present with its
// name although its count failed. Building elements aside and appending them afterwards would lose
// it.
TEST(Frame, DecodingFailureKeepsWhatWasDecodedBefore) {
  Data d;
  Error err = Decode(R"({"data":{"items":[{"name":"first"},{"name":"second","count":"x"}]}})", d);
  ASSERT_NE(err, nullptr);
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].name, "first");
  EXPECT_EQ(d.items[1].name, "second");
}

// The brackets are balanced, so the depth of 20000 against the limit of 10000 is what must stop
// it. The text is checked because an array inside entries would otherwise fail as a plain
// mismatch.
TEST(Frame, DeeplyNestedAnswerIsRefused) {
  std::string body = R"({"data":{"item":{"entries":[)";
  for (int i = 0; i < 20000; ++i) body += "[";
  for (int i = 0; i < 20000; ++i) body += "]";
  body += "]}}}";
  Data d;
  Error err = Decode(body, d);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(common::TextOf(err).find("nested deeper than"), std::string::npos);
}

TEST(Frame, RequestEnvelope) {
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  // zeta is set before alpha to show that insertion order is kept and keys are not sorted; the
  // null variable must be sent, not dropped.
  vars["zeta"] = "z";
  vars["alpha"] = nullptr;
  Request with{"\nquery Q {\n}\n", vars, "Q"};
  EXPECT_EQ(with.Body(), R"({"query":"\nquery Q {\n}\n","variables":{"zeta":"z","alpha":null},"operationName":"Q"})");
  Request without{"q", std::nullopt, "ListProjects"};
  EXPECT_EQ(without.Body(), R"({"query":"q","operationName":"ListProjects"})");
  // The byte 0xFF never occurs in valid UTF-8, and a default nlohmann dump would throw on it.
  Request bad{"q", nlohmann::ordered_json{{"v", "a\xff"}}, "Q"};
  EXPECT_EQ(bad.Body(), "{\"query\":\"q\",\"variables\":{\"v\":\"a\xEF\xBF\xBD\"},\"operationName\":\"Q\"}");
}

TEST(Frame, StatusErrorAndInvalidToken) {
  EXPECT_EQ(common::TextOf(StatusError("401 Unauthorized", "{\"error\":\"x\"}")),
            "returned error 401 Unauthorized: {\"error\":\"x\"}");
  Data d;
  Error err = Decode(R"({"errors":[{"message":"Authentication hook unauthorized this request"}]})", d);
  EXPECT_TRUE(IsInvalidToken(err));
  // Recognition must survive wrapping, since callers add context before testing the error.
  EXPECT_TRUE(IsInvalidToken(common::Wrap("Apply SupergraphBuild failed", err)));
  EXPECT_FALSE(IsInvalidToken(common::New("field 'vyx_projects' not found in type: 'query_root'")));
  EXPECT_FALSE(IsInvalidToken(nullptr));
  // The invalid-token text in a refused status body or only in an error's path is told apart.
  EXPECT_TRUE(IsInvalidToken(StatusError("401 Unauthorized", "Authentication hook unauthorized this request")));
  // Here the marker is part of the error's path, so it shows up in the list's text but must not
  // count. Recognition therefore has to go by each message, not by the rendered text.
  Data path_only;
  EXPECT_FALSE(IsInvalidToken(
      Decode(R"({"errors":[{"message":"x","path":["Authentication hook unauthorized this request"]}]})", path_only)));
}

TEST(Frame, OperationNotAllowedIsASentinel) {
  Data d;
  // The marker sits in the second error and inside a longer message, so every message has to be
  // searched, and for a part rather than the whole.
  Error err = Decode(R"({"errors":[{"message":"first"},{"message":"operation not allowed on p"}]})", d);
  EXPECT_EQ(common::TextOf(err), "input: first\ninput: operation not allowed on p\n");
  EXPECT_TRUE(common::Is(err, ErrOperationNotAllowed));
  EXPECT_FALSE(common::Is(err, ErrInvalidToken));
  EXPECT_TRUE(common::Is(StatusError("403 Forbidden", "operation not allowed"), ErrOperationNotAllowed));
  // The status 403 alone is not enough; the body decides.
  EXPECT_FALSE(common::Is(StatusError("403 Forbidden", "denied"), ErrOperationNotAllowed));
}

}  // namespace
}  // namespace vyx::gql
