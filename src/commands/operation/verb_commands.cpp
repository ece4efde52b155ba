/*
 * Builds the command records of the verbs and of the subcommands that go with them, without
 * attaching one to another. A verb gets its texts, its group and the persistent pre-run it is
 * handed; a subcommand gets its texts, a run and an argument rule. The rule and the run meet in
 * the `params` record: the rule writes the accepted argument into it, and a run made from the same
 * record reads it afterwards. A rejected argument list leaves the record as it was.
 */
#include "commands/operation/verb_commands.h"

#include <fmt/format.h>

#include "commands/resource/links.h"

namespace vyx::commands::operation {

using resource::kDocsSubgraphs;
using resource::kDocsSupergraphBuilds;
using platform::cli::ArgList;
using platform::cli::Command;
using platform::cli::Hook;

namespace {

// Sets neither a run nor an argument rule, so a verb made here does nothing by itself beyond its
// pre-run.
std::shared_ptr<Command> verb(const char* use, const char* group, const char* short_text, const char* example,
                              Hook pre_run) {
  auto c = std::make_shared<Command>();
  c->Use = use;
  c->GroupID = group;
  c->Short = short_text;
  c->Example = example;
  c->PersistentPreRun = std::move(pre_run);
  return c;
}

// `long_text` is a std::string, unlike the other texts, because most callers join it from a prefix
// and a docs link. The argument rule is left for the caller to set, and no group is given.
std::shared_ptr<Command> sub(const char* use, std::vector<std::string> aliases, const char* short_text,
                             std::string long_text, const char* example, Hook run) {
  auto c = std::make_shared<Command>();
  c->Use = use;
  c->Aliases = std::move(aliases);
  c->Short = short_text;
  c->Long = std::move(long_text);
  c->Example = example;
  c->Run = std::move(run);
  return c;
}

// Exactly one argument, else `none` for none and `many` for more; the one argument goes to `into`.
platform::cli::ArgsRule one_arg(const char* none, const char* many, std::function<void(const std::string&)> into) {
  // The messages are captured as bare pointers, not copied, so they must live as long as the rule;
  // string literals do.
  return [none, many, into](Command&, const ArgList& args) -> Error {
    // No argument gives `none` and two give `many`. Both return before `into` is called, so a
    // record keeps its old value on an error.
    if (args.empty()) return common::New(none);
    if (args.size() > 1) return common::New(many);
    // An empty `into` is allowed here: the argument is then checked but stored nowhere.
    if (into) into(args[0]);
    return nullptr;
  };
}

// At most one argument, else `many`; the argument (or "") goes to `into`.
platform::cli::ArgsRule optional_arg(const char* many, std::function<void(const std::string&)> into) {
  return [many, into](Command&, const ArgList& args) -> Error {
    if (args.size() > 1) return common::New(many);
    // Passing "" for a missing argument also clears a value left by an earlier validation. Without
    // it, a second `get` with no argument would show the old build instead of listing.
    if (into) into(args.empty() ? std::string() : args[0]);
    return nullptr;
  };
}

// `rule` checks the arguments; the first argument (or "" when there is none) goes to `into`.
platform::cli::ArgsRule checked_arg(platform::cli::ArgsRule rule, std::function<void(const std::string&)> into) {
  // `into` is called without a test, unlike in one_arg and optional_arg, so it must not be empty:
  // calling an empty std::function throws.
  return [rule, into](Command& cmd, const ArgList& args) -> Error {
    // The error of `rule` is returned unchanged, so the user sees the message of the command line
    // library, such as "accepts 1 arg(s), received 0".
    if (Error e = rule(cmd, args)) return e;
    // The "" case depends on the rule: ExactArgs(1) never lets an empty list through, while
    // MaximumNArgs(1) does.
    into(args.empty() ? std::string() : args[0]);
    return nullptr;
  };
}

// Used by both the `apply` verb and its supergraph-build subcommand, so an edit changes the help
// of both.
constexpr const char kApplyExample[] =
    " # Apply a SupergraphBuild to its Project on Zorvin VYX\n"
    "   vyx apply supergraph-build <build-version>\n";

}  // namespace

// The texts of this and the other constructors are compared character by character with a golden
// file, so a changed blank or line break fails the test until that file is updated.
std::shared_ptr<Command> NewAddVerb(Hook pre_run) {
  return verb("add", "metadata", "Add objects to the local metadata",
              " # Add a ConnectorManifest \"mypg\" of type \"cloud\" from hub connector \"zorvin/postgres\"\n"
              "   vyx add connector-manifest mypg --type cloud --hub-connector zorvin/postgres\n",
              std::move(pre_run));
}

std::shared_ptr<Command> NewApplyVerb(Hook pre_run) {
  return verb("apply", "vyx", "Apply a resource to its Project on Zorvin VYX", kApplyExample, std::move(pre_run));
}

std::shared_ptr<Command> NewBuildVerb(Hook pre_run) {
  return verb("build", "vyx", "Build SupergraphManifest or ConnectorManifest",
              " # Create a ConnectorBuild from ConnectorManifest \"mypg\" for a Subgraph\n"
              "   vyx build connector-manifest mypg\n"
              "\n"
              " # Create a SupergraphBuild using the default SupergraphManifest\n"
              "   vyx build supergraph-manifest\n",
              std::move(pre_run));
}

std::shared_ptr<Command> NewCreateVerb(Hook pre_run) {
  return verb("create", "vyx", "Create a new resource on Zorvin VYX",
              " # Create a new Project\n"
              "   vyx create project\n"
              "\n"
              " # Create a new Subgraph \"app2\" in a Project\n"
              "   vyx create subgraph app2\n",
              std::move(pre_run));
}

std::shared_ptr<Command> NewDeleteVerb(Hook pre_run) {
  return verb("delete", "vyx", "Delete a resource from Zorvin VYX",
              " # Delete a Project \"pet-lion-2649\"\n"
              "   vyx delete project pet-lion-2649\n"
              "\n"
              " # Delete a Subgraph \"app2\"\n"
              "   vyx delete subgraph app2\n",
              std::move(pre_run));
}

// The line of two tabs between the examples is part of the pinned text, not stray layout.
std::shared_ptr<Command> NewGetVerb(Hook pre_run) {
  return verb("get", "vyx", "List resources or get details of a specific resource from Zorvin VYX",
              " # List all your Projects\n"
              "   vyx get project\n"
              "\t\t\n"
              " # Get details of a Project \"pet-lion-2649\"\n"
              "   vyx get project pet-lion-2649\n",
              std::move(pre_run));
}

std::shared_ptr<Command> NewLogsVerb(Hook pre_run) {
  return verb("logs", "vyx", "Show logs of a connector",
              " # Show logs for a ConnectorBuild\n"
              "   vyx logs connector-build <ConnectorBuild ID>\n",
              std::move(pre_run));
}

// The blank after "mypg" in the DataConnectorLink example line is pinned as well; trimming it
// changes the output.
std::shared_ptr<Command> NewUpdateVerb(Hook pre_run) {
  return verb("update", "metadata", "Update objects in the local metadata",
              " # Update the build context of a ConnectorManifest \"mypg\"\n"
              "   vyx update connector-manifest mypg\n"
              "\n"
              " # Update DataConnectorLink \"mypg\" \n"
              "   vyx update data-connector-link mypg\n",
              std::move(pre_run));
}

// `params` must be the record that `run` was made from; with two different records the run would
// never see the version typed by the user.
std::shared_ptr<Command> NewApplySupergraphBuild(std::shared_ptr<ApplyBuildParams> params, Hook run) {
  auto c = sub("supergraph-build <build-version>", {"sb", "SupergraphBuild"},
               "Apply a SupergraphBuild to its Project on Zorvin VYX", "", kApplyExample, std::move(run));
  // Written out instead of using one_arg because both wrong counts share one message: {} and {"a",
  // "b"} give the same text, while {"v1"} stores "v1".
  c->Args = [params](Command&, const ArgList& args) -> Error {
    if (args.size() != 1) return common::New("Specify a SupergraphBuild version to apply.");
    params->BuildVersion = args[0];
    return nullptr;
  };
  return c;
}

std::shared_ptr<Command> NewCreateSubgraph(std::shared_ptr<CreateSubgraphParams> params, Hook run) {
  auto c = sub("subgraph <name>", {"Subgraph", "s"}, "Create a new Subgraph in a Project",
               std::string("See docs here: ") + kDocsSubgraphs,
               " # Create a new Subgraph 'app' in a Project\n"
               "   vyx create subgraph app\n",
               std::move(run));
  // The lambda holds its own shared_ptr to the record, so the record lives as long as the command,
  // even if the caller drops its copy.
  c->Args = checked_arg(platform::cli::ExactArgs(1), [params](const std::string& v) { params->Name = v; });
  return c;
}

std::shared_ptr<Command> NewDeleteSubgraph(std::shared_ptr<DeleteSubgraphParams> params, Hook run) {
  auto c = sub("subgraph <name>", {"Subgraph", "s"}, "Delete a Subgraph from a Project",
               std::string("See docs here: ") + kDocsSubgraphs,
               " # Delete a Subgraph 'app' from a Project\n"
               "   vyx delete subgraph app\n",
               std::move(run));
  // Same rule as for create: exactly one name, so the run that deletes is not reached with an
  // omitted argument.
  c->Args = checked_arg(platform::cli::ExactArgs(1), [params](const std::string& v) { params->Subgraph = v; });
  return c;
}

// The use text has two blanks before the placeholder. The command's name is still
// "supergraph-build", as the test of names and aliases checks.
std::shared_ptr<Command> NewDeleteSupergraphBuild(std::shared_ptr<DeleteBuildParams> params, Hook run) {
  auto c = sub("supergraph-build  <build-version>", {"SupergraphBuild", "sb"}, "Delete a SupergraphBuild from a Project",
               std::string("See docs here: ") + kDocsSupergraphBuilds,
               " # Delete a SupergraphBuild from a Project\n"
               "   vyx delete supergraph-build  <build-version>\n",
               std::move(run));
  // The two wrong counts have separate messages here: {} asks for a version, {"a", "b"} says that
  // only one is accepted.
  c->Args = one_arg("Specify a SupergraphBuild version to delete.", "Should specify only one SupergraphBuild version.",
                    [params](const std::string& v) { params->BuildVersion = v; });
  return c;
}

std::shared_ptr<Command> NewGetSubgraph(std::shared_ptr<DescribeSubgraphParams> params, Hook run) {
  auto c = sub("subgraph [name]", {"Subgraph", "s"}, "List Subgraph or get details of a specific one",
               std::string("See docs here: ") + kDocsSubgraphs,
               " # View details of a Subgraph 'app'\n"
               "   vyx get subgraph app\n"
               "   \n"
               " # List Subgraphs for a Project\n"
               "   vyx get subgraph\n",
               std::move(run));
  // The name is optional: {} stores "", which DescribeSubgraphRun takes as the request for a list,
  // and {"app"} stores "app".
  c->Args = checked_arg(platform::cli::MaximumNArgs(1), [params](const std::string& v) { params->Subgraph = v; });
  return c;
}

std::shared_ptr<Command> NewGetSupergraphBuild(std::shared_ptr<DescribeBuildParams> params, Hook run) {
  auto c = sub("supergraph-build [build-version]", {"SupergraphBuild", "sb"},
               "List SupergraphBuilds or get details of a specific one",
               std::string("See docs here: ") + kDocsSupergraphBuilds,
               " # View details of a SupergraphBuild in a Project\n"
               "   vyx get supergraph-build <build-version>\n"
               "\n"
               " # List all SupergraphBuilds of a Project\n"
               "   vyx get supergraph-build\n",
               std::move(run));
  // Same optional argument as in NewGetSubgraph, but through optional_arg, which puts its own
  // message in place of the library's count text.
  c->Args = optional_arg("Specify one SupergraphBuild version.",
                         [params](const std::string& v) { params->BuildVersion = v; });
  return c;
}

}  // namespace vyx::commands::operation
