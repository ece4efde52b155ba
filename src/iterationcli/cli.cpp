#include "iterationcli/cli.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "common/base/hex.h"
#include "common/base/quote.h"
#include "iterationcli/check.h"
#include "iterationcli/edit.h"
#include "iterationcli/generate.h"
#include "iterationcli/values.h"
#include "pkg/context/context.h"
#include "pkg/iteration/iteration.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction.h"
#include "platform/hash/hash.h"
#include "platform/yaml/bounds.h"

namespace vyx::iterationcli {

const char kUsage[] =
    "Usage:\n"
    "  vyx-iteration internal --projectDir DIR --subgraph NAME --sm MANIFEST COMMAND\n"
    "\n"
    "Commands:\n"
    "  update dataconnectorlink LINK           add a Model for every collection and a Command for every\n"
    "                                          function and procedure of LINK that has none yet\n"
    "  add model --cl LINK --name COLLECTION   add the Model of one collection of LINK\n"
    "  add command --cl LINK --name NAME       add the Command of one function or procedure of LINK\n"
    "  update model MODEL                      refresh MODEL from its link's schema\n"
    "  update command COMMAND                  refresh COMMAND from its link's schema\n"
    "\n"
    "DIR is the project directory (or its zorvin.yaml), NAME the subgraph that holds LINK, MANIFEST the\n"
    "supergraph manifest to load (empty for the project's default).\n"
    "\n"
    "What is written comes from the schema LINK has stored (refresh it with `vyx update\n"
    "data-connector-link`). A Model gets its ObjectType (fields typed from the connector's types and\n"
    "mapped back to its columns), TypePermissions and ModelPermissions for the role \"admin\", an\n"
    "ObjectBooleanExpressionType for filtering, and list and unique-key root fields. A Command gets a\n"
    "query root field (function) or mutation root field (procedure) and CommandPermissions for\n"
    "\"admin\". The object and scalar types they reach get their ObjectType, ScalarType and\n"
    "DataConnectorScalarRepresentation documents once. New documents go into one new file per Model\n"
    "or Command beside LINK's file; existing files are left as they are. An update refreshes only the\n"
    "keys that come from the schema (fields, type mappings, arguments and their input type, output\n"
    "type, orderable and comparable fields, unique lookups, allowed fields), in every document on the\n"
    "types it reaches, and keeps comments, names and every other key. Every column gets a field; a\n"
    "Model follows its collection to a new row type; the scalar representations the tool wrote\n"
    "follow the connector's; what the tool wrote for what the link no longer has is removed when\n"
    "nothing else names it. One line is printed per field added or removed and per document removed.\n"
    "\n"
    "One run at a time writes a subgraph: a run waits for the one at work. Every file a run changes is\n"
    "written, or none is. One line is printed per file written, once all are written.\n";

namespace {

using pkg::iteration::kReportEnv;
using pkg::iteration::kReportLost;

namespace entrypoint = pkg::metadata::entrypoint;
namespace sourcemap = common::metadata::sourcemap;
using common::Quote;

constexpr int kFailed = 1;
constexpr int kUsageStatus = 2;

enum class Op { TrackAll, AddModel, AddCommand, UpdateModel, UpdateCommand };

struct CommandLine {
  std::string dir, subgraph, manifest;
  Op op = Op::TrackAll;
  std::string link, name;
};

bool parse(const std::vector<std::string>& a, CommandLine& cl) {
  if (a.size() < 10 || a[0] != "internal" || a[1] != "--projectDir" || a[3] != "--subgraph" || a[5] != "--sm") {
    return false;
  }
  cl.dir = a[2];
  cl.subgraph = a[4];
  cl.manifest = a[6];
  std::vector<std::string> rest(a.begin() + 7, a.end());
  bool entity = rest.size() > 1 && (rest[1] == "model" || rest[1] == "command");
  if (rest.size() == 3 && rest[0] == "update" && rest[1] == "dataconnectorlink") {
    cl.op = Op::TrackAll;
    cl.link = rest[2];
  } else if (rest.size() == 6 && rest[0] == "add" && entity && rest[2] == "--cl" && rest[4] == "--name") {
    cl.op = rest[1] == "model" ? Op::AddModel : Op::AddCommand;
    cl.link = rest[3];
    cl.name = rest[5];
  } else if (rest.size() == 3 && rest[0] == "update" && entity) {
    cl.op = rest[1] == "model" ? Op::UpdateModel : Op::UpdateCommand;
    cl.name = rest[2];
  } else {
    return false;
  }
  return !(cl.op == Op::TrackAll || cl.op == Op::AddModel || cl.op == Op::AddCommand) || !cl.link.empty();
}

// The name (without ".zqm") of the file for a new entity: its name, or for a name too long for a
// file name beside the tool's temporaries, its start and a short digest of the whole. The GraphQL
// names inside stay whole.
std::string file_base_of(const std::string& entity) {
  constexpr size_t kMaxBase = 160, kKept = 150;
  if (entity.size() <= kMaxBase) return entity;
  size_t cut = kKept;
  while (cut > 0 && (static_cast<unsigned char>(entity[cut]) & 0xC0) == 0x80) --cut;
  return entity.substr(0, cut) + "-" + common::HexEncode(platform::hash::Sha256(entity)).substr(0, 8);
}

// The loaded project and the subgraph the run works on.
class Session {
 public:
  Session(const CommandLine& cl, std::ostream& out, std::ostream& err, const platform::fs::Seam* seam)
      : cl_(cl), out_(out), err_(err) {
    ctx_ = pkg::context::ExecutionContext::New({"vyx-iteration"}, out, err, std::cin);
    ctx_->FsSeam = seam;
  }

  Error Open() {
    ctx_->ProjectDir = cl_.dir;
    ctx_->SupergraphManifest = cl_.manifest;
    if (Error err = ctx_->SetProjectConfig()) return err;
    auto dir = entrypoint::GetSubgraphAbsolutePath(*ctx_, cl_.subgraph);
    if (!dir.ok()) return dir.error();
    // One writer of the project's metadata at a time, from before its files are read until they
    // are written; the load below is lent this lock (platform/fs/metadata_lock.h).
    const auto wait = platform::fs::FileLock::kDefaultWait;
    const std::string project = platform::fs::Clean(ctx_->ActualProjectDirPath);
    auto lock = platform::fs::TreeLock::Acquire(
        project, *dir, wait,
        [&](const std::string& holder) { err_ << platform::fs::WaitingNote(project, holder, wait) << "\n"; },
        ctx_->FsSeam);
    if (!lock.ok()) return common::Errorf("error locking Subgraph {}: {}", Quote(cl_.subgraph), lock.error());
    lock_.emplace(std::move(*lock));
    auto tx = lock_->Begin();
    if (!tx.ok()) return common::Errorf("error locking Subgraph {}: {}", Quote(cl_.subgraph), tx.error());
    tx_.emplace(std::move(*tx));
    if (!lock_->recovered().empty()) err_ << lock_->recovered() << "\n";
    auto meta = entrypoint::RefreshSourceMappedSubgraphMetadata(*ctx_);
    if (!meta.ok()) return meta.error();
    subgraphs_ = (*meta)->Subgraphs();
    // The loader's workers freed the trees they read the files into; the pages go back now, before
    // the run's own work grows the heap elsewhere.
    malloc_trim(0);
    auto it = subgraphs_->find(cl_.subgraph);
    if (it == subgraphs_->end()) return common::New(fmt::format("Subgraph {} is invalid.", Quote(cl_.subgraph)));
    parsed_ = &it->second;
    for (auto list : {&sourcemap::SubgraphParsed::Models, &sourcemap::SubgraphParsed::Commands,
                      &sourcemap::SubgraphParsed::ObjectTypes, &sourcemap::SubgraphParsed::ScalarTypes,
                      &sourcemap::SubgraphParsed::TypePermissions, &sourcemap::SubgraphParsed::ModelPermissions,
                      &sourcemap::SubgraphParsed::CommandPermissions,
                      &sourcemap::SubgraphParsed::ObjectBooleanExpressionTypes,
                      &sourcemap::SubgraphParsed::DataConnectorScalarRepresentations}) {
      for (const auto& obj : parsed_->*list) index_.Add(obj.Object, obj.AbsFilePath);
    }
    for (auto list : {&sourcemap::SubgraphParsed::Models, &sourcemap::SubgraphParsed::Commands,
                      &sourcemap::SubgraphParsed::ObjectTypes, &sourcemap::SubgraphParsed::ScalarTypes,
                      &sourcemap::SubgraphParsed::TypePermissions, &sourcemap::SubgraphParsed::ModelPermissions,
                      &sourcemap::SubgraphParsed::CommandPermissions,
                      &sourcemap::SubgraphParsed::ObjectBooleanExpressionTypes,
                      &sourcemap::SubgraphParsed::DataConnectorScalarRepresentations,
                      &sourcemap::SubgraphParsed::RelationShips, &sourcemap::SubgraphParsed::DataConnectorLinks}) {
      for (const auto& obj : parsed_->*list) loaded_.emplace_back(&obj.Object, obj.AbsFilePath);
    }
    return nullptr;
  }

  // Runs the operation, then writes every file it changed, all or none, and only then says what
  // it wrote. Tracking a link writes the entities it could make and names those it skipped.
  Error Execute() {
    Error err;
    switch (cl_.op) {
      case Op::TrackAll:
        err = TrackAll();
        break;
      case Op::AddModel:
      case Op::AddCommand:
        err = Add(cl_.op == Op::AddModel);
        break;
      case Op::UpdateModel:
      case Op::UpdateCommand:
        err = Update(cl_.op == Op::UpdateModel);
        break;
    }
    if (err && cl_.op != Op::TrackAll) return err;
    if (Error commit = tx_->Commit([&] { Report(); })) return commit;
    for (const auto& line : lines_) out_ << line << "\n";
    out_.flush();
    report_lost_ = !out_;
    if (!tx_->warning().empty()) err_ << "warning: " << tx_->warning() << "\n";
    return err;
  }

  // Whether what was written could not be printed.
  bool report_lost() const { return report_lost_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  struct Link {
    std::string file;
    const md::SchemaResponse* stored = nullptr;  // in the loaded subgraph
    const md::SchemaResponse& schema() const { return *stored; }
  };

  // The link of the subgraph with that name and the schema it stores, as loaded: never read or
  // converted again (a link's schema is the largest thing a subgraph holds).
  Result<Link> FindLink(const std::string& name) {
    static const md::SchemaResponse kNone;
    const sourcemap::SourceMappedSubgraphObj* found = nullptr;
    for (const auto& obj : parsed_->DataConnectorLinks) {
      if (TextOf(obj.Object.Definition.Val.Name) != name) continue;
      if (found) {
        return common::New(fmt::format("Multiple DataConnectorLink {} found in Subgraph {}.", Quote(name),
                                       Quote(cl_.subgraph)));
      }
      found = &obj;
    }
    if (!found) {
      return common::New(fmt::format("DataConnectorLink {} not found in Subgraph {}.", Quote(name), Quote(cl_.subgraph)));
    }
    const auto& schema = found->Object.Definition.Val.Schema;
    return Link{found->AbsFilePath, schema && !schema.ValueIsNull() ? &schema->Val.Schema.Val : &kNone};
  }

  // The path of a file as printed: relative to the project directory.
  std::string Shown(const std::string& path) const {
    std::string base = platform::fs::Clean(ctx_->ActualProjectDirPath) + "/";
    return path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
  }

  std::vector<const md::SubgraphObject*> Before() const {
    std::vector<const md::SubgraphObject*> docs;
    for (const auto& [obj, path] : loaded_) docs.push_back(obj);
    return docs;
  }

  // Puts the documents of `bundle` that the subgraph lacks into a new file named after the entity,
  // beside the link's file, once the subgraph with them passes the consistency check. The file is
  // written with the run's other files when the run commits.
  Error WriteNew(const Bundle& bundle, const std::string& link_file) {
    std::vector<const md::SubgraphObject*> docs;
    for (const auto& d : bundle.docs) {
      if (!d.existed) docs.push_back(&d.obj);
    }
    if (docs.empty()) return nullptr;
    // Checked against the subgraph with what this run has written so far, looking only at what
    // the new documents affect; part of it once their file is put.
    if (!check_) check_ = std::make_unique<GrowingCheck>(Before());
    const size_t had = written_.size();
    std::vector<const md::SubgraphObject*> kept;
    for (const auto* d : docs) kept.push_back(&written_.emplace_back(*d));
    Error err = PutNew(bundle, link_file, kept);
    if (err) {
      written_.resize(had);
      return err;
    }
    check_->Keep();
    return nullptr;
  }

  Error PutNew(const Bundle& bundle, const std::string& link_file, const std::vector<const md::SubgraphObject*>& docs) {
    if (Error err = check_->Check(docs)) return err;
    std::vector<platform::yaml::NodePtr> trees;
    auto text = EmitDocuments(docs, &trees);
    if (!text.ok()) return text.error();
    if (Error err = platform::yaml::CheckReadsBack(*text, trees)) {
      return common::Errorf("the documents of {}: {}", Quote(bundle.entity_name), err);
    }
    std::string dir = std::filesystem::path(link_file).parent_path().string();
    const std::string base = file_base_of(bundle.entity_name);
    std::string path = platform::fs::Join(dir, base + ".zqm");
    // The project's lock is held: no other writer picks a name meanwhile.
    for (int n = 2;; ++n) {
      struct stat st {};
      bool taken = new_files_.count(path) || lstat(path.c_str(), &st) == 0;
      if (!taken && errno != ENOENT) return common::Errorf("error writing {}: {}", path, common::New(strerror(errno)));
      if (!taken) break;
      path = platform::fs::Join(dir, fmt::format("{}-{}.zqm", base, n));
    }
    if (Error err = tx_->Put(path, *text)) return common::Errorf("error writing {}: {}", path, err);
    new_files_.insert(path);
    lines_.insert(lines_.end(), bundle.notes.begin(), bundle.notes.end());
    lines_.push_back("created " + Shown(path));
    return nullptr;
  }

  Error TrackAll() {
    auto link = FindLink(cl_.link);
    if (!link.ok()) return link.error();
    Generator gen(cl_.link, link->schema(), index_);
    std::vector<Error> failures;
    // One entity at a time: a failed one leaves the index as it was, so later ones still write
    // every document they need.
    auto track = [&](const std::string& what, const std::string& target, bool model) -> Error {
      if (!(model ? index_.ModelFor(cl_.link, target) : index_.CommandFor(cl_.link, target)).empty()) return nullptr;
      index_.Mark();
      auto bundle = model ? gen.Model(target, gen.NewModelName(target))
                          : gen.Command(target, gen.NewCommandName(target));
      Error err = bundle.ok() ? WriteNew(*bundle, link->file) : bundle.error();
      if (err) {
        index_.Rollback();
        failures.push_back(common::Errorf("skipped {} {}: {}", what, Quote(target), err));
      } else {
        index_.Commit();
      }
      return nullptr;
    };
    const md::SchemaResponse& schema = link->schema();
    if (schema.Collections.Val) {
      for (const auto& c : *schema.Collections.Val) {
        if (Error err = track("collection", c.Name.Val, true)) return err;
      }
    }
    auto track_each = [&](const auto& list, const char* what) -> Error {
      if (!list) return nullptr;
      for (const auto& f : *list) {
        if (Error err = track(what, f.Name.Val, false)) return err;
      }
      return nullptr;
    };
    if (Error err = track_each(schema.Functions.Val, "function")) return err;
    if (Error err = track_each(schema.Procedures.Val, "procedure")) return err;
    return common::Join(std::move(failures));
  }

  Error Add(bool model) {
    auto link = FindLink(cl_.link);
    if (!link.ok()) return link.error();
    Generator gen(cl_.link, link->schema(), index_);
    std::string existing = model ? index_.ModelFor(cl_.link, cl_.name) : index_.CommandFor(cl_.link, cl_.name);
    if (!existing.empty()) {
      return common::New(fmt::format("{} {} for {} of DataConnectorLink {} already exists", model ? "Model" : "Command",
                                     Quote(existing), Quote(cl_.name), Quote(cl_.link)));
    }
    auto bundle = model ? gen.Model(cl_.name, gen.NewModelName(cl_.name))
                        : gen.Command(cl_.name, gen.NewCommandName(cl_.name));
    if (!bundle.ok()) return bundle.error();
    return WriteNew(*bundle, link->file);
  }

  Error Update(bool model) {
    const char* kind = model ? "Model" : "Command";
    const auto& list = model ? parsed_->Models : parsed_->Commands;
    const sourcemap::SourceMappedSubgraphObj* entity = nullptr;
    for (const auto& obj : list) {
      const auto& n = obj.Object.Definition.Val.Name;
      if (!n || n.ValueIsNull() || n->Val != cl_.name) continue;
      if (entity) {
        return common::New(fmt::format("Multiple {} {} found in Subgraph {}.", kind, Quote(cl_.name),
                                       Quote(cl_.subgraph)));
      }
      entity = &obj;
    }
    if (!entity) {
      return common::New(fmt::format("{} {} not found in Subgraph {}.", kind, Quote(cl_.name), Quote(cl_.subgraph)));
    }
    const md::DefinitionClass& def = entity->Object.Definition.Val;
    const md::Source* source = def.Source && !def.Source.ValueIsNull() ? def.Source->Val.Source.get() : nullptr;
    // The connector's name may be empty: whether there is one is told apart from what it is.
    std::optional<std::string> target;
    if (source && model && source->Collection && !source->Collection.ValueIsNull()) {
      target = source->Collection->Val;
    } else if (source && !model && source->DataConnectorCommand && !source->DataConnectorCommand.ValueIsNull()) {
      const md::DataConnectorCommand& c = source->DataConnectorCommand->Val;
      if (c.Function && !c.Function.ValueIsNull()) target = c.Function->Val;
      if (c.Procedure && !c.Procedure.ValueIsNull()) target = c.Procedure->Val;
    }
    if (!target) {
      return common::New(fmt::format("{} {} has no data connector source to update from", kind, Quote(cl_.name)));
    }
    const std::string& link_name = source->DataConnectorName.Val;
    auto link = FindLink(link_name);
    if (!link.ok()) return link.error();
    Generator gen(link_name, link->schema(), index_);
    Files files;
    Updater updater(gen, index_, files, entity->AbsFilePath);
    Error err = model ? updater.Model(entity->Object, *target) : updater.Command(entity->Object, *target);
    if (!err) err = updater.Sweep(loaded_);
    if (err) return err;
    // The subgraph as it will be: the documents of the files left alone, and of the edited files
    // as edited.
    std::vector<md::SubgraphObject> edited;
    for (const auto& path : files.changed()) {
      for (auto& obj : files.Documents(path)) edited.push_back(std::move(obj));
    }
    std::vector<const md::SubgraphObject*> after;
    for (const auto& [obj, path] : loaded_) {
      if (!files.changed().count(path)) after.push_back(obj);
    }
    for (const auto& obj : edited) after.push_back(&obj);
    if (Error check = CheckChanges(Before(), after)) return check;
    if (Error err = files.Put(*tx_)) return err;
    lines_.insert(lines_.end(), updater.notes().begin(), updater.notes().end());
    for (const auto& path : files.changed()) lines_.push_back("updated " + Shown(path));
    return nullptr;
  }

  const CommandLine& cl_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<pkg::context::ExecutionContext> ctx_;
  std::shared_ptr<const sourcemap::SubgraphMap> subgraphs_;
  const sourcemap::SubgraphParsed* parsed_ = nullptr;
  Index index_;
  // Every document of the subgraph as loaded, with its file.
  std::vector<std::pair<const md::SubgraphObject*, std::string>> loaded_;
  // The documents this run has written (a deque: the check refers to them while more are added).
  std::deque<md::SubgraphObject> written_;
  std::unique_ptr<GrowingCheck> check_;  // made by the first write, over the subgraph as loaded
  std::optional<platform::fs::TreeLock> lock_;
  std::optional<platform::fs::Transaction> tx_;  // ends before the lock is let go
  std::set<std::string> new_files_;
  std::vector<std::string> lines_;  // printed once the files are written
  bool report_lost_ = false;

  // The report of a commit done, when the environment names a report file (see cli.h).
  void Report() const {
    const char* path = std::getenv(kReportEnv);
    if (path == nullptr || *path == '\0') return;
    std::string text = "committed\n";
    for (const auto& line : lines_) text += line + "\n";
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    for (std::string_view left = text; !left.empty();) {
      ssize_t n = ::write(fd, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      left.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  }
};

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const platform::fs::Seam* seam) {
  CommandLine cl;
  if (!parse(args, cl)) {
    err << kUsage;
    return kUsageStatus;
  }
  Session session(cl, out, err, seam);
  Error e = session.Open();
  if (!e) e = session.Execute();
  if (e) {
    err << "error: " << common::TextOf(e) << "\n";
    return kFailed;
  }
  if (session.report_lost()) {
    // The files are written: that is no failure of the write. The caller is told by the status.
    const char* report = std::getenv(kReportEnv);
    if (report == nullptr || *report == '\0') {
      err << "standard output is closed; written:\n";
      for (const auto& line : session.lines()) err << line << "\n";
    }
    return kReportLost;
  }
  return 0;
}

}  // namespace vyx::iterationcli
