/*
 * Exercises the command tree end to end: a fixture builds a small tree whose hooks append to a log
 * and whose flags write into fixture members, and the tests run words through Execute, or call
 * single methods, and compare the log, the flag values, the printed text and the returned error.
 * Flag values, Changed bits, log and captured output live as long as their fixture, so a test that
 * needs a clean log or unset flags builds a second one. Error and help texts are compared word for
 * word, so a change of wording or column width shows up here.
 */
#include "platform/cli/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vyx::platform::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A small tree: root (persistent --dir, --project/-p, --timeout), verb "get" without a run and
// with its own persistent pre-run, "get project" (aliases), "create project" with its own --dir,
// and "version" with a pre-run.
struct Tree {
  std::shared_ptr<Command> root = std::make_shared<Command>();
  std::shared_ptr<Command> get = std::make_shared<Command>();
  std::shared_ptr<Command> get_project = std::make_shared<Command>();
  std::shared_ptr<Command> create = std::make_shared<Command>();
  std::shared_ptr<Command> create_project = std::make_shared<Command>();
  std::shared_ptr<Command> version = std::make_shared<Command>();
  // Targets of the flags bound in the constructor. The flags hold plain pointers to these members
  // and the hooks capture this, so a Tree has to stay where it was built and must not be copied or
  // moved.
  std::string dir, project, own_dir, out;
  int timeout = 0;
  std::vector<std::string> log;
  std::ostringstream stdout_;

  // Makes a hook that succeeds and logs "hook:command:args". The middle part is the command being
  // run, not the one that owns the hook: the root's pre-run logs "root-ppre:version:" when version
  // runs with no arguments.
  Hook Rec(std::string name) {
    return [this, name](Command& c, const ArgList& args) -> Error {
      log.push_back(fmt::format("{}:{}:{}", name, c.Name(), fmt::join(args, ",")));
      return nullptr;
    };
  }

  Tree() {
    root->Use = "vyx";
    root->Short = "VYX Command Line Interface";
    root->SetOut(&stdout_);
    root->AddGroup({"vyx", "VYX commands"});
    root->AddGroup({"other", "Other commands"});
    root->SetHelpCommandGroupID("other");
    root->HiddenDefaultCompletionCmd = true;
    root->PersistentPreRun = Rec("root-ppre");
    root->PersistentFlags().StringVar(&out, "out", "", "table", "Output format.");
    root->PersistentFlags().StringVar(&dir, "dir", "", ".", "Project directory");
    root->PersistentFlags().StringVar(&project, "project", "p", "", "Project name");
    root->PersistentFlags().IntVar(&timeout, "timeout", "", 100, "Request timeout");

    get->Use = "get";
    get->Short = "Get resources";
    get->GroupID = "vyx";
    get->PersistentPreRun = Rec("get-ppre");
    get_project->Use = "project [name]";
    get_project->Aliases = {"Project", "projects"};
    get_project->Short = "List Projects";
    get_project->Args = MaximumNArgs(1);
    get_project->PreRun = Rec("pre");
    get_project->Run = Rec("run");
    get_project->PostRun = Rec("post");
    // Has no variable behind it, unlike the root's flags; tests see it through the flag's Changed
    // bit and the help text.
    get_project->Flags().Bool("all", "a", false, "All of them");
    get->AddCommand(get_project);

    create->Use = "create";
    create->Short = "Create resources";
    create->GroupID = "vyx";
    create_project->Use = "project";
    create_project->Short = "Create a project";
    // Takes the same name as the root's persistent --dir but writes to another variable, so a test
    // can tell which of the two flags received a value.
    create_project->Flags().StringVar(&own_dir, "dir", "d", "", "Where to create it");
    create_project->Flags().String("name", "", "", "The name");
    (void)create_project->Flags().MarkRequired("name");
    create_project->Run = Rec("run");
    create->AddCommand(create_project);

    version->Use = "version";
    version->Short = "Prints the CLI version";
    version->GroupID = "other";
    version->Args = ExactArgs(0);
    version->PreRun = Rec("pre");
    version->Run = Rec("run");

    root->AddCommand(get);
    root->AddCommand(create);
    root->AddCommand(version);
  }
};

TEST(CommandTest, HookOrderAndNearestPersistentPreRunOnly) {
  Tree t;
  Command* ran = nullptr;
  // Resolves "projects" through the alias list, gives "demo" to the root's -p and leaves "x" as
  // the only positional argument.
  ASSERT_EQ(t.root->Execute({"get", "projects", "-p", "demo", "x"}, &ran), nullptr);
  EXPECT_EQ(ran, t.get_project.get());
  // The pre-run of get stands in for the root's, so no "root-ppre" entry may appear; the order of
  // the entries is the order of the hooks.
  EXPECT_EQ(t.log, (std::vector<std::string>{"get-ppre:project:x", "pre:project:x", "run:project:x",
                                             "post:project:x"}));
  EXPECT_EQ(t.project, "demo");

  Tree u;
  ASSERT_EQ(u.root->Execute({"version"}), nullptr);
  // Neither version nor a nearer ancestor has a persistent pre-run, so the root's runs. There is
  // no post entry because version sets no PostRun.
  EXPECT_EQ(u.log, (std::vector<std::string>{"root-ppre:version:", "pre:version:", "run:version:"}));
}

// An empty log proves that the rule failed first: even the persistent pre-run, the earliest hook,
// would have left an entry.
TEST(CommandTest, ArgumentRuleRunsBeforeAnyHook) {
  Tree t;
  Error e = t.root->Execute({"get", "project", "a", "b"});
  EXPECT_EQ(common::TextOf(e), "accepts at most 1 arg(s), received 2");
  EXPECT_TRUE(t.log.empty());
  Tree u;
  EXPECT_EQ(common::TextOf(u.root->Execute({"version", "x"})), "accepts 0 arg(s), received 1");
  EXPECT_TRUE(u.log.empty());
}

// Calls the rules directly, without a run. The command has no parent, so its path in the NoArgs
// text is just its name, "x".
TEST(CommandTest, ArgumentRuleTexts) {
  Command c;
  c.Use = "x";
  EXPECT_EQ(common::TextOf(ExactArgs(1)(c, {})), "accepts 1 arg(s), received 0");
  EXPECT_EQ(ExactArgs(1)(c, {"a"}), nullptr);
  EXPECT_EQ(common::TextOf(MaximumNArgs(1)(c, {"a", "b", "c"})), "accepts at most 1 arg(s), received 3");
  EXPECT_EQ(common::TextOf(MinimumNArgs(2)(c, {"a"})), "requires at least 2 arg(s), only received 1");
  EXPECT_EQ(common::TextOf(NoArgs()(c, {"a"})), "unknown command \"a\" for \"x\"");
  EXPECT_EQ(ArbitraryArgs()(c, {"a", "b"}), nullptr);
}

TEST(CommandTest, ErrorStopsTheChain) {
  Tree t;
  // Replaces the logging hook with a failing one. The pre-run, run and post-run of the leaf still
  // log, so the empty log shows that none of them was reached.
  t.get->PersistentPreRun = [](Command&, const ArgList&) { return common::New("not logged in"); };
  EXPECT_EQ(common::TextOf(t.root->Execute({"get", "project"})), "not logged in");
  EXPECT_TRUE(t.log.empty());
}

TEST(CommandTest, RequiredFlagCheckAfterPreRuns) {
  Tree t;
  Error e = t.root->Execute({"create", "project"});
  EXPECT_EQ(common::TextOf(e), "required flag(s) \"name\" not set");
  // The root's pre-run has logged but the run has not, which places the check between them. Code
  // in a pre-run therefore cannot count on required flags being set.
  EXPECT_EQ(t.log, (std::vector<std::string>{"root-ppre:project:"}));

  Tree u;
  // Marks a flag of the root and then asks the leaf, so a single error has to name both its own
  // missing flag and the inherited one. The check is called without Execute, hence nothing is set.
  ASSERT_EQ(u.root->PersistentFlags().MarkRequired("out"), nullptr);
  EXPECT_EQ(common::TextOf(u.create_project->ValidateRequiredFlags()), "required flag(s) \"name\", \"out\" not set");
}

TEST(CommandTest, InheritedFlagsAndShadowing) {
  Tree t;
  // Uses the long and the short form of the same flag; the later value wins, so own_dir ends as
  // "sub2" rather than "sub".
  ASSERT_EQ(t.root->Execute({"create", "project", "--dir", "sub", "-d", "sub2", "--name=n", "--timeout", "5"}), nullptr);
  EXPECT_EQ(t.own_dir, "sub2");  // the command's own --dir took both values
  EXPECT_EQ(t.dir, ".");         // the root's --dir was not touched
  EXPECT_EQ(t.timeout, 5);
  EXPECT_FALSE(t.root->PersistentFlags().Changed("dir"));
  EXPECT_TRUE(t.root->PersistentFlags().Changed("timeout"));

  FlagSet inh = t.create_project->InheritedFlags();
  // A shadowed flag must be missing from the inherited set, otherwise one name would stand for two
  // variables.
  EXPECT_EQ(inh.Lookup("dir"), nullptr);
  EXPECT_NE(inh.Lookup("timeout"), nullptr);
  EXPECT_NE(t.create_project->LocalFlags().Lookup("dir"), nullptr);
}

// Depends on the sets sharing Flag objects: AllFlags builds a new set, yet it must show what the
// parser changed. Sorting gives all, out, project, while dir, help and timeout were not given and
// stay out.
TEST(CommandTest, ChangedBitsVisibleThroughAllFlags) {
  Tree t;
  ASSERT_EQ(t.root->Execute({"get", "project", "-a", "-p", "x", "--out", "json"}), nullptr);
  std::vector<std::string> changed;
  for (const auto& f : t.get_project->AllFlags().Sorted()) {
    if (f->Changed) changed.push_back(f->Name);
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"all", "out", "project"}));
}

TEST(CommandTest, ParseErrorsAreReturned) {
  Tree t;
  EXPECT_EQ(common::TextOf(t.root->Execute({"get", "project", "--bogus"})), "unknown flag: --bogus");
  // The flag is titled "--timeout" alone because it has no shorthand; one that has it would be
  // titled like "-p, --project".
  EXPECT_EQ(common::TextOf(t.root->Execute({"get", "project", "--timeout", "x"})),
            "invalid argument \"x\" for \"--timeout\" flag: parsing \"x\": invalid syntax");
  EXPECT_TRUE(t.log.empty());
}

TEST(CommandTest, CommandWithoutRunPrintsHelpOrFailsOnUnknownWord) {
  Tree t;
  ASSERT_EQ(t.root->Execute({"get"}), nullptr);
  // Printing help counts as success, so the error is null and the evidence is the captured text.
  // The empty log shows that help runs no hooks, not even the persistent pre-run.
  EXPECT_THAT(t.stdout_.str(), HasSubstr("Usage:\n  vyx get [command]"));
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(common::TextOf(t.root->Execute({"get", "foo"})), "unknown command \"foo\" for \"vyx get\"");
  EXPECT_EQ(common::TextOf(t.root->Execute({"foo"})), "unknown command \"foo\" for \"vyx\"");
  // The value "../proj" is also a word without a leading dash, but it belongs to --dir; the error
  // has to name "foo" instead.
  EXPECT_EQ(common::TextOf(t.root->Execute({"--dir", "../proj", "foo"})), "unknown command \"foo\" for \"vyx\"");
}

TEST(CommandTest, FindSkipsFlagValues) {
  Tree t;
  struct Case {
    std::vector<std::string> words;
    Command* want;
    std::vector<std::string> rest;
  };
  // In the first case the first "get" is the value of --dir and only the second names a command,
  // so the rest keeps the flag with its value. With "foo get" the search stops at "foo" and the
  // later "get" stays an argument. "Project" matches an alias in exactly that spelling.
  std::vector<Case> cases = {
      {{"--dir", "get", "get", "project"}, t.get_project.get(), {"--dir", "get"}},
      {{"--dir=get", "get"}, t.get.get(), {"--dir=get"}},
      {{"-p", "get", "version"}, t.version.get(), {"-p", "get"}},
      {{"-pget", "version"}, t.version.get(), {"-pget"}},
      {{"foo", "get"}, t.root.get(), {"foo", "get"}},
      {{"--", "get"}, t.root.get(), {"--", "get"}},
      {{"get", "sb"}, t.get.get(), {"sb"}},
      {{"get", "Project", "x"}, t.get_project.get(), {"x"}},
      {{}, t.root.get(), {}},
  };
  for (const auto& c : cases) {
    auto [cmd, rest] = t.root->Find(c.words);
    EXPECT_EQ(cmd, c.want) << fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(rest, c.rest) << fmt::format("{}", fmt::join(c.words, " "));
  }
  // Help and completion exist only once the tree runs.
  EXPECT_EQ(t.root->Find({"help"}).first, t.root.get());
  // Execute adds the default commands to the root, so the same lookup that stayed at the root
  // before now reaches the help command.
  ASSERT_EQ(t.root->Execute({"help", "get"}), nullptr);
  EXPECT_EQ(t.root->Find({"help"}).first->Name(), "help");
}

TEST(CommandTest, HelpGroupsAndHiddenCommands) {
  Tree t;
  auto secret = std::make_shared<Command>();
  secret->Use = "internal";
  secret->Hidden = true;
  secret->Run = t.Rec("run");
  t.root->AddCommand(secret);
  // The root has no run, so an empty command line prints its help.
  ASSERT_EQ(t.root->Execute({}), nullptr);
  const std::string help = t.stdout_.str();
  // Names are padded to the longest visible one: "version" has 7 characters plus 3 blanks, so
  // "create" gets 4. The hidden "internal", with 8, must not widen the column. Flags come sorted
  // by name, and --help is there because Execute added it.
  EXPECT_EQ(help,
            "VYX Command Line Interface\n"
            "\n"
            "Usage:\n"
            "  vyx [command]\n"
            "\n"
            "VYX commands\n"
            "  create    Create resources\n"
            "  get       Get resources\n"
            "\n"
            "Other commands\n"
            "  help      Help about any command\n"
            "  version   Prints the CLI version\n"
            "\n"
            "Flags:\n"
            "      --dir string       Project directory (default \".\")\n"
            "  -h, --help             help for vyx\n"
            "      --out string       Output format. (default \"table\")\n"
            "  -p, --project string   Project name\n"
            "      --timeout int      Request timeout (default 100)\n"
            "\n"
            "Use \"vyx [command] --help\" for more information about a command.\n");
  EXPECT_THAT(help, Not(HasSubstr("internal")));
  EXPECT_THAT(help, Not(HasSubstr("completion")));
}

TEST(CommandTest, HelpOfALeafCommand) {
  Tree t;
  t.get_project->Example = "  vyx get project\n";
  (void)t.get_project->Flags().MarkRequired("all");
  // Edits the usage text of the registered flag in place; the help must show the new text because
  // it is read when the help is printed.
  t.get_project->Flags().Lookup("all")->Usage += " (required)";
  // Succeeds although the required --all is missing, since help is answered before the
  // required-flag check.
  ASSERT_EQ(t.root->Execute({"get", "project", "--help"}), nullptr);
  const std::string help = t.stdout_.str();
  EXPECT_TRUE(t.log.empty());
  // Each flag block is aligned on its own: --help is followed by 3 blanks among the own flags,
  // where the wider root block in the test above needs 13. The line break that ends the example
  // must not add a second blank line.
  EXPECT_EQ(help,
            "List Projects\n"
            "\n"
            "Usage:\n"
            "  vyx get project [name] [flags]\n"
            "\n"
            "Aliases:\n"
            "  project, Project, projects\n"
            "\n"
            "Examples:\n"
            "  vyx get project\n"
            "\n"
            "Flags:\n"
            "  -a, --all    All of them (required)\n"
            "  -h, --help   help for project\n"
            "\n"
            "Global Flags:\n"
            "      --dir string       Project directory (default \".\")\n"
            "      --out string       Output format. (default \"table\")\n"
            "  -p, --project string   Project name\n"
            "      --timeout int      Request timeout (default 100)\n");
}

TEST(CommandTest, HelpCommandAndCompletion) {
  Tree t;
  ASSERT_EQ(t.root->Execute({"help", "create", "project"}), nullptr);
  EXPECT_THAT(t.stdout_.str(), HasSubstr("Create a project\n\nUsage:\n  vyx create project [flags]"));
  // Empties the captured output so that the next check cannot match text from the previous run.
  t.stdout_.str("");
  // An unknown topic is reported in the output and is not an error, unlike an unknown command.
  ASSERT_EQ(t.root->Execute({"help", "nope"}), nullptr);
  EXPECT_THAT(t.stdout_.str(), HasSubstr("Unknown help topic \"nope\""));
  t.stdout_.str("");
  ASSERT_EQ(t.root->Execute({"completion", "bash"}), nullptr);
  // The words offered after "vyx get" are its child by name, without aliases, and then its long
  // flags in order, inherited ones included.
  EXPECT_THAT(t.stdout_.str(), HasSubstr("\"vyx get\") words=\"project --dir --help --out --project --timeout\""));
  EXPECT_EQ(common::TextOf(t.root->Execute({"completion", "tcsh"})), "unsupported shell \"tcsh\"");
}

TEST(CommandTest, AvailabilityAndSnapshot) {
  Tree t;
  EXPECT_TRUE(t.get->IsAvailableCommand());
  auto empty = std::make_shared<Command>();
  empty->Use = "topic";
  t.root->AddCommand(empty);
  // With neither a run nor children the command has nothing to execute, which makes it a help
  // topic; get has no run either but counts as available through its child.
  EXPECT_FALSE(empty->IsAvailableCommand());
  EXPECT_TRUE(empty->IsAdditionalHelpTopicCommand());
  EXPECT_FALSE(t.get->IsAdditionalHelpTopicCommand());

  auto snap = t.root->Snapshot();
  auto docs = std::make_shared<Command>();
  docs->Use = "docs";
  // Added after the snapshot, so "docs" must be missing from the names below. Those come sorted,
  // although get was added before create.
  t.root->AddCommand(docs);
  std::vector<std::string> names;
  for (const auto& c : snap->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"create", "get", "topic", "version"}));
  // Compares addresses: the snapshot shares the flag set itself and not just equal contents, so a
  // flag added to one is seen in the other.
  EXPECT_EQ(&snap->PersistentFlags(), &t.root->PersistentFlags());
  EXPECT_EQ(t.get->Parent(), t.root.get());
  EXPECT_EQ(t.get_project->CommandPath(), "vyx get project");
  EXPECT_EQ(t.get_project->UseLine(), "vyx get project [name] [flags]");
}

TEST(CommandTest, UndefinedGroupIsAProgrammingError) {
  Tree t;
  auto c = std::make_shared<Command>();
  c->Use = "x";
  c->GroupID = "nope";
  c->Run = t.Rec("run");
  t.root->AddCommand(c);
  // AddCommand accepts the unknown group and the exception comes from Execute, so a group may also
  // be defined after the commands that use it.
  EXPECT_THROW((void)t.root->Execute({"x"}), std::logic_error);
}

}  // namespace
}  // namespace vyx::platform::cli
