/*
 * Checks how a path in a build error record is mapped to a source position, and how the whole
 * record is reported. The fixture loads the test project's payload and changes one link to look as
 * it does after a connector build. Three tests drive computeFilepathAndLine through Map, one for
 * each outcome: a position line, a returned error, or a crash report. The last test feeds whole
 * failure texts to ReportBuildError. They read the captured log in `err`, which the loops clear
 * before each case.
 */
#include "pkg/build/build_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/build/build.h"
#include "pkg/build/fixture_test.h"
#include "pkg/metadata/entrypoint/loader.h"

namespace vyx::pkg::build {
namespace {

using common::TextOf;
using testing::HasSubstr;
using testing::StartsWith;

class BuildErrorTest : public BuildProjectTest {
 protected:
  // The base set-up runs first because the loader call needs the context `ec`.
  void SetUp() override {
    BuildProjectTest::SetUp();
    auto p = metadata::entrypoint::GetMbsMetadata(*ec);
    ASSERT_TRUE(p.ok()) << TextOf(p.error());
    payload = std::move(*p);
    // The link as a connector build leaves it: a URL without a position, no reference.
    auto& link = payload.Subgraphs->Val[0].Objects[0];
    // The list holds pointers to const documents, so the link is copied, changed and put back
    // through `link`, a reference to the list's first element. The document it pointed to before
    // stays as it was.
    auto resolved = std::make_shared<sourcemap::SourceMappedSubgraphObj>(*link);
    auto& url = resolved->Object.Definition.Val.URL->Val;
    url.SingleURL.emplace().Val.Value.Set("http://built");
    url.FnManifestRef.reset();
    link = resolved;
  }

  // Runs the mapping with the fixture's logger, alert and payload. A null result alone does not
  // prove a position was found, because a crash report also gives success; callers must look at
  // the log too.
  Error Map(const std::string& path) {
    return computeFilepathAndLine(ec->Logger, ServicesOf(*ec).Alert, payload.Supergraph.Objects, payload.Subgraphs->Val, path);
  }

  sourcemap::MbsMetadata payload;
};

TEST_F(BuildErrorTest, PathsToWrittenValuesGiveFileLineAndColumn) {
  struct Case {
    const char* path;
    const char* file;
    // File, level and message are added in the loop, since the file needs the temporary
    // directory's full path.
    std::string fields;  // the "Invalid metadata" line without level and message
  } cases[] = {
      {"$.subgraphs[0].objects[1].definition.name", "app/models.zqm", R"("Column":9,"Line":4)"},
      // Names the record lacks are passed over.
      {"$.subgraphs[0].objects[1].definition.nosuchkey.name", "app/models.zqm", R"("Column":9,"Line":4)"},
      {"$.subgraphs[0].objects[1].definition.arguments[0].type", "app/models.zqm", R"("Column":13,"Line":8)"},
      // "type" is the field type, not typeName.
      {"$['subgraphs'][0]['objects'][2].definition.type", "app/models.zqm", R"("Column":9,"Line":14)"},
      {"$.subgraphs[0].objects[0].kind", "app/db.zqm", R"("Column":7,"Line":1)"},
      {"$.supergraph.objects[0].definition.query.rootOperationTypeName", "base.supergraph.zqm",
       R"("Column":28,"Line":11)"},
      // A URL a connector build filled in has no position.
      {"$.subgraphs[0].objects[0].definition.url.singleUrl", "app/db.zqm",
       R"("Missing":"definition.url.singleUrl")"},
      {"$.subgraphs[0].objects[0].definition.url.singleUrl.value", "app/db.zqm",
       R"("Missing":"definition.url.singleUrl.value")"},
  };
  for (const auto& c : cases) {
    err.str("");
    ASSERT_EQ(Map(c.path), nullptr) << c.path;
    // The JSON object sorts its keys, so the dump gives Column, File, Line, level, message in that
    // order and can be compared as text.
    auto want = nlohmann::json::parse("{" + c.fields + "}");
    want["File"] = dir.file(c.file);
    want["level"] = "error";
    want["message"] = "Invalid metadata";
    // Comparing the whole list also proves that nothing else was logged, such as a crash report.
    EXPECT_EQ(LogTexts(), std::vector<std::string>{want.dump()}) << c.path;
  }
}

// The cases run roughly from the head of the path to its tail: too few fragments, wrong fields, a
// bad root, unreadable indexes, fragments the walk cannot take, then text that does not parse. In
// "$.subgraphs[0][1].x" the index stands where a field is expected, so its text "1" is reported as
// the field.
TEST_F(BuildErrorTest, PathsTheMappingRejectsComeBackAsErrors) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"$", "Unhandled JSONPath. Only 1 fragments found"},
      {"$.subgraphs[0].name", "Unhandled Subgraph JSONPath. Only 4 fragments found"},
      {"$.supergraph.objects", "Unhandled Supergraph JSONPath. only 3 fragments found"},
      {"$.subgraphs[0].name.x", "Subgraph name error"},
      {"$.subgraphs[0].things[0]", "Invalid Subgraph field \"things\""},
      {"$.subgraphs[0][1].x", "Invalid Subgraph field \"1\""},
      {"$.supergraph.stuff[0]", "Only objects field is considered for Supergraph Objects"},
      {"$.models[0].x", "Invalid rootfield models"},
      {"$.subgraphs.first.objects[0]", "invalid integer \"first\""},
      {"$.subgraphs[0].objects[1].definition[99999999999999999999]", "is out of range"},
      {"$.subgraphs[0].objects[1].definition.*", "Unhandled JSONPath fragment wildcard"},
      {"$.subgraphs[0].objects[1].definition[?(@.x)]", "Unhandled JSONPath fragment filter"},
      // The stop is met before the index that would fail the walk.
      {"$.subgraphs[0].objects[1].definition..name[7]", "Unhandled JSONPath fragment recursive"},
      {"$.subgraphs[0].objects[1].definition[", "invalid JSONPath"},
      {"subgraphs", "invalid JSONPath"},
  };
  for (const auto& c : cases) {
    err.str("");
    Error e = Map(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    // A part of the text is enough, as some messages carry more detail around it.
    EXPECT_THAT(TextOf(e), HasSubstr(c.want)) << c.path;
    // A path that comes back as an error must leave the log empty: neither a position line nor a
    // crash report.
    EXPECT_TRUE(LogLines().empty()) << c.path << ": " << err.str();
  }
}

// These paths parse and have a known head, but lead nowhere in this payload. The misfit may lie in
// the subgraph index, the document index or a later step of the walk, and the outcome must be the
// same.
TEST_F(BuildErrorTest, PathsThatDoNotFitTheDocumentsGoToTheCrashReport) {
  const char* paths[] = {
      "$.subgraphs[5].objects[0].kind",
      "$.subgraphs[-1].objects[0].kind",
      "$.subgraphs[1].objects[4].kind",  // sales has four documents
      "$.supergraph.objects[3].kind",
      "$.subgraphs[0].objects[2]",  // a document is not a written value
      "$.subgraphs[0].objects[1].definition.arguments[0]",
      "$.subgraphs[0].objects[1].definition.arguments[4].type",
      "$.subgraphs[0].objects[1].definition.arguments[-2].type",
      "$.subgraphs[0].objects[1].definition.name.first",
      "$.subgraphs[0].objects[0].definition.headers.X-Key.value",  // map keys are not walked
      "$.subgraphs[0].objects[1].definition.deprecated.reason",    // absent
      "$.subgraphs[0].objects[1].definition[0]",
  };
  for (const char* path : paths) {
    err.str("");
    EXPECT_EQ(Map(path), nullptr) << path;
    // A "dev" build prints the report instead of sending it.
    auto lines = LogLines();
    // The count is asserted before lines[0] is read.
    ASSERT_EQ(lines.size(), 1u) << path << ": " << err.str();
    EXPECT_EQ(lines[0]["level"], "error");
    EXPECT_THAT(lines[0].value("message", ""), StartsWith("panic:  ")) << path;
    EXPECT_THAT(err.str(), HasSubstr("Stack trace:\n")) << path;
    EXPECT_THAT(err.str(), testing::Not(HasSubstr("Invalid metadata")));
  }
}

TEST_F(BuildErrorTest, ReportDecodesTheRecordAndLogsTheEventLast) {
  // This marker ends in a blank that kMbsErrorMarker lacks, so the decoder is handed text with a
  // leading blank. The loop also uses it to tell the two kinds of unrecognised text apart.
  const std::string marker = "input: building metadata failed: ";
  struct Case {
    std::string failure;
    bool recognised;
    // Expected log lines in order. For unrecognised text with a marker they are not compared.
    std::vector<std::string> lines;
  } cases[] = {
      {"input: something else\n", false, {}},
      {marker + R"({"message":"bad","code":"c1","extra":[1]})" + "\n", true,
       {R"({"Code":"c1","Message":"bad","level":"error"})"}},
      {marker + "null", true, {R"({"Code":"","Message":"","level":"error"})"}},
      {marker + R"({"message":"bad","path":"$.subgraphs[0].objects[1].definition.name","code":"c2"})" + "\n", true,
       {R"({"Column":9,"File":")" + dir.file("app/models.zqm") +
            R"(","Line":4,"level":"error","message":"Invalid metadata"})",
        R"({"Code":"c2","Message":"bad","Path":"$.subgraphs[0].objects[1].definition.name","level":"error"})"}},
      {marker + R"({"message":"bad","path":"$","code":"c3"})", true,
       {R"({"error":"Unhandled JSONPath. Only 1 fragments found","level":"debug","message":"failed to consume MBS error"})",
        R"({"Code":"c3","Message":"bad","Path":"$","level":"error"})"}},
      {marker + "not json", false, {}},
      {marker + "[1]", false, {}},
      {marker + R"({"message":5})", false, {}},
      {marker + R"({"message":"a"} trailing)", false, {}},
      // A second error of the same answer adds a line after the record.
      {marker + R"({"message":"a"})" + "\ninput: another\n", false, {}},
  };
  for (const auto& c : cases) {
    err.str("");
    EXPECT_EQ(ReportBuildError(ec->Logger, ServicesOf(*ec).Alert, c.failure, payload), c.recognised) << c.failure;
    auto texts = LogTexts();
    // A record that does not decode leaves one debug line, checked by its message because its
    // error text varies. Text without the marker falls through and must log nothing.
    if (!c.recognised && c.failure.find(marker) != std::string::npos) {
      ASSERT_EQ(texts.size(), 1u) << c.failure;
      EXPECT_THAT(texts[0], HasSubstr(R"("message":"parsing MBS error failed")"));
      continue;
    }
    EXPECT_EQ(texts, c.lines) << c.failure;
  }
}

}  // namespace
}  // namespace vyx::pkg::build
