#include "pkg/metadata/entrypoint/loader.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "platform/fs/metadata_lock.h"
#include "platform/fs/path_error.h"
#include "platform/fs/transaction.h"
#include "platform/fs/walk.h"
#include "platform/yaml/reader.h"

namespace vyx::pkg::metadata::entrypoint {

namespace md = common::metadata;
using common::Quote;
using common::interror::E;

const Error ErrSubgraphNotDetermined =
    common::New("unable to determine subgraph. Please specify using '--subgraph' flag");
const Error ErrConnectorManifestNotFound = common::New("connector manifest not found");

namespace {

constexpr const char kOpSupergraph[] = "cli.context.ReadSourceMappedSupergraphManifest";
constexpr const char kOpSubgraph[] = "cli.metadata.RefreshMetadata";
constexpr const char kOpEnv[] = "cli.cli_manifest.GetEnvVars";

std::mutex env_vars_mutex;

// No project file to go by: the reason the one found could not be used, else "not found".
Error project_not_found(const ExecutionContext& ctx) {
  if (ctx.ProjectConfigErr) return ctx.ProjectConfigErr;
  return common::New("Project directory/zorvin.yaml not found");
}

// The project file, validated.
Result<const VYXProjectConfig*> valid_project(const ExecutionContext& ctx) {
  if (!ctx.ZorvinProjectConfig) return project_not_found(ctx);
  if (Error err = ctx.ZorvinProjectConfig->Validate()) return err;
  return &*ctx.ZorvinProjectConfig;
}

std::string subgraph_dir(const ExecutionContext& ctx, const SubgraphInfo& info) {
  return platform::fs::Join(ctx.ActualProjectDirPath, info.Path.Val);
}

// Whether to follow `root` itself when it is a symbolic link to a directory. Links met inside the
// walk are never followed.
enum class FollowRoot { no, yes };

// Walks `root` depth first, entries of a directory in byte order, root first, without following
// links into directories (but see FollowRoot). `skip_dir` may prune a directory (the root
// included); `on_file` gets every metadata file. The tool's passing files and directories (lock
// files, temporaries, staging directories: platform::fs::IsPassingName) are passed over, and an
// entry below the root that is gone by the time its status or its list is read is not there.
// Any other failure to read a directory or a status ends the walk. `seam` is the context's (tests).
Error walk(const std::string& root, const std::function<bool(const std::string&)>& skip_dir,
           const std::function<Error(const std::string&)>& on_file, const platform::fs::Seam* seam,
           FollowRoot follow = FollowRoot::no, bool below_root = false) {
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0) {
    if (below_root && errno == ENOENT) return nullptr;
    return common::Errorf("lstat {}: {}", root, std::strerror(errno));
  }
  struct stat target {};
  if (follow == FollowRoot::yes && S_ISLNK(st.st_mode) && stat(root.c_str(), &target) == 0 &&
      S_ISDIR(target.st_mode)) {
    st = target;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::string_view name = root;
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".zqm") return on_file(root);
    return nullptr;
  }
  if (skip_dir && skip_dir(root)) return nullptr;
  auto names = platform::fs::ReadDirNames(root, seam);
  if (!names.ok()) {
    const auto* p = common::As<platform::fs::PathError>(names.error());
    int err = p != nullptr ? p->errnum() : EIO;
    if (below_root && err == ENOENT) return nullptr;
    return common::Errorf("open {}: {}", root, std::error_code(err, std::generic_category()).message());
  }
  for (const std::string& n : *names) {
    // A lock file or temporary of a writer at work (or left by a killed one), and a directory still
    // being built under a temporary name, are not part of the project.
    if (platform::fs::IsPassingName(n)) continue;
    if (Error err = walk(platform::fs::Join(root, n), skip_dir, on_file, seam, FollowRoot::no, true)) return err;
  }
  return nullptr;
}

// Hands the documents of a metadata file to `on_doc` one after another, as they are read; the
// first failure (of reading or of `on_doc`) ends the file.
Error for_each_document(const std::string& path, const std::function<Error(const platform::yaml::Node&)>& on_doc) {
  auto text = platform::fs::ReadFile(path);
  if (!text.ok()) return common::Errorf("error opening ZQM file {}: {}", Quote(path), text.error());
  platform::yaml::Reader reader(*text);
  for (;;) {
    auto doc = reader.Next();
    if (!doc.ok()) return common::Errorf("error decoding file {}: {}", path, doc.error());
    if (!*doc) return nullptr;
    if (Error err = on_doc(**doc)) return err;
  }
}

// The documents of one subgraph file read as subgraph objects, up to the first failure.
struct DecodedFile {
  std::vector<md::SubgraphObject> objects;
  Error err;
};

DecodedFile decode_file(const std::string& file, const platform::fs::Seam* seam) {
  platform::fs::AtSeam(seam, &platform::fs::Seam::BeforeRead, file);
  DecodedFile out;
  try {
    out.err = for_each_document(file, [&](const platform::yaml::Node& doc) -> Error {
      md::SubgraphObject obj;
      if (Error e = types::FromYAML(doc, obj)) return common::Errorf("error decoding file {}: {}", file, e);
      out.objects.push_back(std::move(obj));
      return nullptr;
    });
  } catch (const std::exception& e) {
    out.err = common::Errorf("error decoding file {}: {}", file, e.what());
  }
  return out;
}

// Files are independent of each other: a few threads read them at once. The results keep the
// files' order; a file `done` marks (a large one, read already) is passed over and its result left
// empty.
std::vector<DecodedFile> decode_files(std::span<const std::string* const> files, std::span<const bool> done,
                                      const platform::fs::Seam* seam) {
  std::vector<DecodedFile> out(files.size());
  size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, files.size() / 2});
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      if (!done[i]) out[i] = decode_file(*files[i], seam);
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running (and this one) do the rest
    }
  }
  work();
  for (auto& t : pool) t.join();
  return out;
}

// A file of at least this much text (a data connector link that stores a large schema) is read
// before every other file, with only the other large ones beside it (alone when it is the only
// one): its YAML tree, some twenty times its text, then never stands in memory beside the
// documents of the rest of the project or the trees of small files, and the room the large trees
// took is handed back before those are read.
constexpr off_t kReadFirstBytes = off_t{1} << 20;

// Hands the pages of freed memory back to the system (a large tree's, once it is gone), so that
// what is read next on other threads does not come on top of them.
void release_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// How many files are read at once before their documents are filed: enough to keep the reading
// threads busy, few enough that a project of many small documents is not held twice (as read and
// as filed) before the filing lets the read ones go.
constexpr size_t kDecodeWindow = 256;

// Lets go of the room the lists of a filed subgraph grew beyond their documents.
void shrink_to_fit(sourcemap::SubgraphParsed& p) {
  for (auto* list : {&p.Commands, &p.CommandPermissions, &p.ConnectorManifests, &p.DataConnectorLinks,
                     &p.DataConnectorScalarRepresentations, &p.Models, &p.ModelPermissions,
                     &p.ObjectBooleanExpressionTypes, &p.ObjectTypes, &p.RelationShips, &p.ScalarTypes,
                     &p.TypePermissions}) {
    list->shrink_to_fit();
  }
}

struct SupergraphWalk {
  std::vector<sourcemap::SourceMappedSupergraphObj> objects;
  std::vector<std::shared_ptr<sourcemap::SourceMappedSupergraphManifest>> manifests;
};

Error read_supergraph_file(const std::string& path, SupergraphWalk& out) {
  return for_each_document(path, [&](const platform::yaml::Node& doc) -> Error {
    const platform::yaml::Node* root = platform::yaml::Resolve(&doc);
    if (root->kind != platform::yaml::Kind::Mapping && !platform::yaml::IsNull(root)) {
      return common::Errorf("error decoding file {}: {}", path,
                            common::New(fmt::format("line {}: cannot read the document as a mapping", root->line)));
    }
    platform::yaml::NodePtr kind_node =
        root->kind == platform::yaml::Kind::Mapping ? platform::yaml::MappingValue(*root, "kind") : nullptr;
    if (!kind_node) {
      return common::New(fmt::format("invalid Metadata Object. No kind present in file {}", path));
    }
    const platform::yaml::Node* k = platform::yaml::Resolve(kind_node.get());
    if (k->kind != platform::yaml::Kind::Scalar || platform::yaml::ScalarTag(*k) != platform::yaml::kStrTag) {
      return common::New(fmt::format("invalid Metadata Object. 'kind' field is of invalid type in {}", Quote(path)));
    }
    const std::string& kind = k->value;
    if (md::IsSupergraphObjectKind(kind)) {
      sourcemap::SourceMappedSupergraphObj obj;
      obj.AbsFilePath = path;
      if (Error err = types::FromYAML(doc, obj.Object)) return common::Errorf("error decoding file {}: {}", path, err);
      out.objects.push_back(std::move(obj));
    } else if (kind == md::kSupergraphManifestKind) {
      md::cli_manifest::SupergraphManifest m;
      if (Error err = types::FromYAML(doc, m)) return common::Errorf("error decoding file {}: {}", path, err);
      out.manifests.push_back(std::make_shared<sourcemap::SourceMappedSupergraphManifest>(std::move(m), path));
    } else {
      return common::New(fmt::format("invalid kind {} specified in {}", Quote(kind), Quote(path)));
    }
    return nullptr;
  });
}

// Whether `path` is `dir` or lies inside it.
bool within(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

Result<std::shared_ptr<sourcemap::SourceMappedSupergraphManifest>> RefreshSourceMappedSupergraphManifest(
    ExecutionContext& ctx) {
  auto project = valid_project(ctx);
  if (!project.ok()) return E(kOpSupergraph, project.error());
  const VYXProjectConfig& cfg = **project;
  std::string wanted = !ctx.SupergraphManifest.empty() ? ctx.SupergraphManifest : cfg.DefaultSupergraphManifest.Val;

  std::vector<std::string> subgraph_dirs;
  if (cfg.Subgraphs.Val) {
    for (const auto& [name, info] : *cfg.Subgraphs.Val) subgraph_dirs.push_back(subgraph_dir(ctx, info));
  }
  SupergraphWalk found;
  Error err = walk(
      platform::fs::Clean(ctx.ActualProjectDirPath),
      [&](const std::string& dir) {
        for (const auto& s : subgraph_dirs) {
          if (within(dir, s)) return true;
        }
        return false;
      },
      [&](const std::string& file) { return read_supergraph_file(file, found); }, ctx.FsSeam, FollowRoot::yes);
  if (err) return E(kOpSupergraph, common::Errorf("error walking file tree: {}", err));

  std::shared_ptr<sourcemap::SourceMappedSupergraphManifest> chosen;
  for (const auto& m : found.manifests) {
    if (m->SupergraphManifest.Definition.Val.Name.Val == wanted) {
      chosen = m;
      break;
    }
  }
  if (!chosen) return common::New(fmt::format("SupergraphManifest {} not found", Quote(wanted)));
  {
    std::unique_lock lock(chosen->Mutex());
    chosen->SetMetadata(std::make_shared<sourcemap::SourceMappedMetadata>(std::move(found.objects)));
  }
  ctx.SourceMappedSupergraphManifest.store(chosen);
  return chosen;
}

namespace {

// How often a reading without a lock (a file system that gives none) is tried again when a write
// came meanwhile, before the load stops.
constexpr int kUnlockedReadings = 3;

// Takes the lock of the project's metadata shared, to read every subgraph of `cfg` (see
// platform::fs::TreeReadLock): no writer replaces a file meanwhile, and a write a killed writer
// left half done is completed (or undone) first, so that a mix of two versions of the files is
// never loaded. A wait for a writer is said once (whom, and for how long); what was settled is
// said as a warning, and so is a reading without a lock.
Result<platform::fs::TreeReadLock> lock_for_reading(ExecutionContext& ctx, const VYXProjectConfig& cfg) {
  std::vector<std::string> dirs;
  if (cfg.Subgraphs.Val) {
    for (const auto& [name, info] : *cfg.Subgraphs.Val) dirs.push_back(subgraph_dir(ctx, info));
  }
  const std::string project = platform::fs::Clean(ctx.ActualProjectDirPath);
  const auto wait = platform::fs::FileLock::kDefaultWait;
  auto lock = platform::fs::TreeReadLock::Acquire(
      project, dirs, wait,
      [&](const std::string& holder) { ctx.Logger.Info().Msg(platform::fs::WaitingNote(project, holder, wait)); },
      ctx.FsSeam);
  if (!lock.ok()) return lock.error();
  if (!lock->recovered().empty()) ctx.Logger.Warn().Msg(lock->recovered());
  if (!lock->held()) {
    ctx.Logger.Warn().Msg(fmt::format("the metadata of {} is read without a lock (its file system gives none); it is "
                                      "read again should a write come meanwhile",
                                      project));
  }
  return lock;
}

// Every subgraph's files in walk order, up to the first failure of a walk.
struct SubgraphFiles {
  const std::string* name;
  std::vector<std::string> files;
  std::vector<bool> large;  // by file: read first (kReadFirstBytes)
};

struct ProjectFiles {
  std::vector<SubgraphFiles> order;
  Error walk_err;  // the walk's failure: the subgraphs after it are not listed
};

// Lists the files of every subgraph of `cfg`, in walk order.
ProjectFiles list_subgraph_files(const ExecutionContext& ctx, const VYXProjectConfig& cfg) {
  ProjectFiles out;
  if (!cfg.Subgraphs.Val) return out;
  for (const auto& [name, info] : *cfg.Subgraphs.Val) {
    out.order.push_back(SubgraphFiles{&name, {}, {}});
    out.walk_err = walk(
        subgraph_dir(ctx, info), nullptr,
        [&](const std::string& file) -> Error {
          out.order.back().files.push_back(file);
          struct stat st {};
          out.order.back().large.push_back(stat(file.c_str(), &st) == 0 && st.st_size >= kReadFirstBytes);
          return nullptr;
        },
        ctx.FsSeam, FollowRoot::yes);
    if (out.walk_err) break;
  }
  return out;
}

// Reads the large files of `files` (by `read_first`) before every other, beside none but each
// other, and hands their room back: their documents, by index in `files`.
std::map<size_t, DecodedFile> read_large_files(const std::vector<const std::string*>& files, const bool* read_first,
                                               const platform::fs::Seam* seam) {
  std::map<size_t, DecodedFile> first;
  std::vector<size_t> large;
  for (size_t i = 0; i < files.size(); ++i) {
    if (read_first[i]) large.push_back(i);
  }
  if (large.empty()) return first;
  std::vector<const std::string*> large_files;
  for (size_t i : large) large_files.push_back(files[i]);
  const auto none = std::make_unique<bool[]>(large.size());  // all false: none read yet
  std::vector<DecodedFile> read = decode_files(large_files, std::span<const bool>(none.get(), large.size()), seam);
  for (size_t k = 0; k < large.size(); ++k) first.emplace(large[k], std::move(read[k]));
  read = {};
  release_freed_memory();
  return first;
}

// Reads the listed files a window at a time and files their documents by subgraph in walk order,
// so that the first failure met is the one a reading file by file would meet. A connector
// manifest not of `manifest_name` is passed over.
Result<std::shared_ptr<sourcemap::SubgraphMap>> read_subgraphs(const ExecutionContext& ctx, const ProjectFiles& listed,
                                                               const std::string& manifest_name) {
  std::vector<const std::string*> files;
  size_t total = 0;
  for (const auto& s : listed.order) total += s.files.size();
  auto read_first = std::make_unique<bool[]>(total);  // by file in `files`: a large one
  for (const auto& s : listed.order) {
    for (size_t i = 0; i < s.files.size(); ++i) {
      read_first[files.size()] = s.large[i];
      files.push_back(&s.files[i]);
    }
  }
  std::map<size_t, DecodedFile> first = read_large_files(files, read_first.get(), ctx.FsSeam);

  auto subgraphs = std::make_shared<sourcemap::SubgraphMap>();
  std::vector<DecodedFile> decoded;
  size_t window_start = 0, next = 0;
  for (const auto& s : listed.order) {
    sourcemap::SubgraphParsed parsed;
    for (const auto& file : s.files) {
      if (next == window_start + decoded.size()) {
        decoded = {};
        window_start = next;
        size_t n = std::min(kDecodeWindow, files.size() - next);
        decoded = decode_files(std::span<const std::string* const>(files).subspan(next, n),
                               std::span<const bool>(read_first.get() + next, n), ctx.FsSeam);
      }
      auto read_before = first.find(next);
      DecodedFile& d = read_before != first.end() ? read_before->second : decoded[next - window_start];
      ++next;
      const sourcemap::FilePath path(file);  // one copy for all the file's documents
      for (auto& obj : d.objects) {
        if (obj.Kind.Val == md::kConnectorManifestKind && obj.Spec && !obj.Spec.ValueIsNull()) {
          const auto& names = obj.Spec->Val.SupergraphManifests.Val;
          if (!names || std::find(names->begin(), names->end(), manifest_name) == names->end()) continue;
        }
        if (Error e = parsed.Add(std::move(obj), path)) return e;
      }
      if (d.err) return d.err;
      d.objects = {};  // what is left of them is let go before the next file's are filed
    }
    shrink_to_fit(parsed);
    subgraphs->emplace(*s.name, std::move(parsed));
  }
  return subgraphs;
}

}  // namespace

Result<std::shared_ptr<sourcemap::SourceMappedMetadata>> RefreshSourceMappedSubgraphMetadata(ExecutionContext& ctx) {
  auto manifest = ctx.SourceMappedSupergraphManifest.load();
  std::shared_ptr<sourcemap::SourceMappedMetadata> meta = manifest ? manifest->Metadata() : nullptr;
  if (!meta || !meta->SupergraphObjs) {
    auto loaded = RefreshSourceMappedSupergraphManifest(ctx);
    if (!loaded.ok()) return E(kOpSubgraph, loaded.error());
    manifest = *loaded;
    meta = manifest->Metadata();
  }
  std::unique_lock lock(manifest->Mutex());
  auto project = valid_project(ctx);
  if (!project.ok()) return E(kOpSubgraph, project.error());
  const VYXProjectConfig& cfg = **project;
  const std::string& manifest_name = manifest->SupergraphManifest.Definition.Val.Name.Val;

  for (int reading = 1;; ++reading) {
    // The lock is held from before the walk until the files are read, and only so long.
    std::optional<platform::fs::TreeReadLock> held;
    {
      auto read_lock = lock_for_reading(ctx, cfg);
      if (!read_lock.ok()) return E(kOpSubgraph, read_lock.error());
      held.emplace(std::move(*read_lock));
    }
    ProjectFiles listed = list_subgraph_files(ctx, cfg);
    auto subgraphs = read_subgraphs(ctx, listed, manifest_name);
    const bool unchanged = held->Unchanged();
    held.reset();
    if (!unchanged) {
      if (reading < kUnlockedReadings) continue;
      return E(kOpSubgraph, common::New(fmt::format(
                                "the metadata of {} was written while it was read without a lock, {} times; nothing "
                                "was loaded: run again once the writes are done",
                                platform::fs::Clean(ctx.ActualProjectDirPath), kUnlockedReadings)));
    }
    if (!subgraphs.ok()) return E(kOpSubgraph, subgraphs.error());
    if (listed.walk_err) return E(kOpSubgraph, listed.walk_err);
    meta->ReplaceSubgraphs(std::move(*subgraphs));
    return meta;
  }
}

Result<std::shared_ptr<sourcemap::SourceMappedMetadata>> GetSourceMappedMetadata(ExecutionContext& ctx) {
  auto manifest = ctx.SourceMappedSupergraphManifest.load();
  if (manifest) {
    auto meta = manifest->Metadata();
    if (meta && !meta->Subgraphs()->empty()) return meta;
  }
  return RefreshSourceMappedSubgraphMetadata(ctx);
}

Result<sourcemap::MbsMetadata> GetMbsMetadata(ExecutionContext& ctx) {
  auto meta = GetSourceMappedMetadata(ctx);
  if (!meta.ok()) return meta.error();
  auto manifest = ctx.SourceMappedSupergraphManifest.load();
  std::shared_lock lock(manifest->Mutex());
  sourcemap::MbsMetadata out;
  if ((*meta)->SupergraphObjs) {
    for (const auto& obj : *(*meta)->SupergraphObjs) out.Supergraph.Objects.emplace_back(*meta, &obj);
  }
  std::shared_ptr<const sourcemap::SubgraphMap> snapshot = (*meta)->Subgraphs();
  std::vector<sourcemap::MbsSubgraph> subgraphs;
  for (const auto& [name, parsed] : *snapshot) {
    subgraphs.push_back(sourcemap::MbsSubgraph{name, parsed.PayloadObjects(snapshot)});
  }
  out.Subgraphs.Set(std::move(subgraphs));
  return out;
}

Result<md::cli_manifest::EnvironmentVariables> GetEnvVars(ExecutionContext& ctx) {
  std::lock_guard env_lock(env_vars_mutex);
  auto manifest = ctx.SourceMappedSupergraphManifest.load();
  if (!manifest) {
    auto loaded = RefreshSourceMappedSupergraphManifest(ctx);
    if (!loaded.ok()) return loaded.error();
    manifest = *loaded;
  }
  std::shared_lock lock(manifest->Mutex());
  md::cli_manifest::EnvironmentVariables vars;
  const auto& envfile = manifest->SupergraphManifest.Definition.Val.Envfile;
  if (envfile && !envfile.ValueIsNull()) {
    const std::string& written = envfile->Val;
    std::string dir = std::filesystem::path(manifest->AbsPath).parent_path().string();
    auto text = platform::fs::ReadFile(platform::fs::Join(dir, written));
    if (!text.ok()) return E(kOpEnv, common::Errorf("error reading env file {}: {}", written, text.error()));
    auto parsed = md::cli_manifest::ParseEnvFile(*text);
    if (!parsed.ok()) return E(kOpEnv, common::Errorf("error parsing env file {}: {}", written, parsed.error()));
    vars = std::move(*parsed);
  } else {
    ctx.Logger.Warn().Msg("no env file referenced in the SupergraphManifest");
  }
  if (!vars.Supergraph) vars.Supergraph.emplace();
  if (!vars.Subgraphs) vars.Subgraphs.emplace();
  return vars;
}

Result<std::string> GetIfOneSubgraph(ExecutionContext& ctx) {
  auto project = valid_project(ctx);
  if (!project.ok()) return project.error();
  const auto& subgraphs = (*project)->Subgraphs.Val;
  if (subgraphs && subgraphs->size() == 1) return subgraphs->begin()->first;
  return ErrSubgraphNotDetermined;
}

Result<std::string> GetSubgraphAbsolutePath(ExecutionContext& ctx, const std::string& subgraph) {
  if (!ctx.ZorvinProjectConfig) return project_not_found(ctx);
  const auto& subgraphs = ctx.ZorvinProjectConfig->Subgraphs.Val;
  auto it = subgraphs ? subgraphs->find(subgraph) : decltype(subgraphs->find(subgraph)){};
  if (!subgraphs || it == subgraphs->end()) {
    return common::New(fmt::format("Subgraph {} is not defined in zorvin.yaml", Quote(subgraph)));
  }
  return subgraph_dir(ctx, it->second);
}

namespace {

// The subgraph's objects of one kind whose definition name is `name`, after the checks both
// lookups share. `invalid_suffix` ends the message for a subgraph the model lacks.
Result<std::vector<sourcemap::SourceMappedSubgraphObj>> find_named(
    ExecutionContext& ctx, const std::string& name, const std::string& subgraph, const char* invalid_suffix,
    std::vector<sourcemap::SourceMappedSubgraphObj> sourcemap::SubgraphParsed::*list) {
  auto meta = GetSourceMappedMetadata(ctx);
  if (!meta.ok()) return meta.error();
  auto dir = GetSubgraphAbsolutePath(ctx, subgraph);
  if (!dir.ok()) return dir.error();
  auto subgraphs = (*meta)->Subgraphs();
  auto it = subgraphs->find(subgraph);
  if (it == subgraphs->end()) {
    return common::New(fmt::format("Subgraph {} is invalid{}", Quote(subgraph), invalid_suffix));
  }
  std::vector<sourcemap::SourceMappedSubgraphObj> out;
  for (const auto& obj : it->second.*list) {
    const auto& n = obj.Object.Definition.Val.Name;
    if (n && !n.ValueIsNull() && n->Val == name) out.push_back(obj);
  }
  return out;
}

}  // namespace

Result<sourcemap::ConnectorManifestDetails> GetConnectorManifestByName(ExecutionContext& ctx,
                                                                       const std::string& name,
                                                                       const std::string& subgraph) {
  auto matches = find_named(ctx, name, subgraph, "", &sourcemap::SubgraphParsed::ConnectorManifests);
  if (!matches.ok()) return matches.error();
  if (matches->empty()) return ErrConnectorManifestNotFound;
  if (matches->size() > 1) {
    return common::New(fmt::format("unable to uniquely get ConnectorManifest of name {}. Expected 1, Found {}",
                                   Quote(name), matches->size()));
  }
  const auto& obj = (*matches)[0];
  auto typed = md::CastSubgraphObjectToType<md::ConnectorManifest>(obj.Object);
  if (!typed.ok()) return typed.error();
  sourcemap::ConnectorManifestDetails details;
  details.ManifestAbsPath = obj.AbsFilePath;
  const auto& deployments = typed->Definition.Val.Deployments.Val;
  if (!deployments || deployments->empty()) {
    return common::New(fmt::format("ConnectorManifest {} does not have any deployments", Quote(name)));
  }
  if (typed->Definition.Val.Type.Val != md::kDefinitionTypeEndpoints) {
    const auto& context = (*deployments)[0].Context;
    if (!context || context.ValueIsNull()) {
      return common::New(fmt::format("ConnectorManifest {} deployment does not have a context", Quote(name)));
    }
    std::string dir = std::filesystem::path(obj.AbsFilePath.str()).parent_path().string();
    details.ConnectorBuildContextPath = platform::fs::Join(dir, context->Val);
  }
  details.ConnectorManifest = std::move(*typed);
  return details;
}

Result<DataConnectorLinkLookup> GetDataConnectorLinkByName(ExecutionContext& ctx, const std::string& name,
                                                           const std::string& subgraph) {
  auto matches = find_named(ctx, name, subgraph, ".", &sourcemap::SubgraphParsed::DataConnectorLinks);
  if (!matches.ok()) return matches.error();
  if (matches->empty()) {
    return common::New(fmt::format("DataConnectorLink {} not found in Subgraph {}.", Quote(name), Quote(subgraph)));
  }
  if (matches->size() > 1) {
    return common::New(
        fmt::format("Multiple DataConnectorLink {} found in Subgraph {}.", Quote(name), Quote(subgraph)));
  }
  auto typed = md::CastSubgraphObjectToType<md::DataConnectorLink>((*matches)[0].Object);
  if (!typed.ok()) return typed.error();
  return DataConnectorLinkLookup{(*matches)[0].AbsFilePath, std::move(*typed)};
}

namespace {

class ContextLoader final : public ProjectLoader {
 public:
  explicit ContextLoader(ExecutionContext& ec) : ec_(ec) {}
  Result<ManifestPtr> SupergraphManifest() override {
    if (ManifestPtr loaded = ec_.SourceMappedSupergraphManifest.load()) return loaded;
    return RefreshSourceMappedSupergraphManifest(ec_);
  }
  Result<ManifestPtr> RefreshSupergraphManifest() override { return RefreshSourceMappedSupergraphManifest(ec_); }
  Result<MetadataPtr> RefreshSubgraphMetadata() override { return RefreshSourceMappedSubgraphMetadata(ec_); }
  Result<MetadataPtr> SubgraphMetadata() override { return GetSourceMappedMetadata(ec_); }
  Result<sourcemap::MbsMetadata> Payload() override { return GetMbsMetadata(ec_); }
  Result<common::metadata::cli_manifest::EnvironmentVariables> EnvVars() override { return GetEnvVars(ec_); }
  Result<sourcemap::ConnectorManifestDetails> ConnectorManifestByName(const std::string& name,
                                                                      const std::string& subgraph) override {
    return GetConnectorManifestByName(ec_, name, subgraph);
  }
  Result<std::string> SubgraphDir(const std::string& subgraph) override {
    return GetSubgraphAbsolutePath(ec_, subgraph);
  }
  Result<DataConnectorLinkLookup> DataConnectorLinkByName(const std::string& name,
                                                          const std::string& subgraph) override {
    return GetDataConnectorLinkByName(ec_, name, subgraph);
  }
  Result<std::string> OnlySubgraph() override { return GetIfOneSubgraph(ec_); }
  std::string ProjectDir() const override { return ec_.ActualProjectDirPath; }
  void ForgetSubgraphs() override {
    auto manifest = ec_.SourceMappedSupergraphManifest.load();
    auto meta = manifest ? manifest->Metadata() : nullptr;
    if (!meta) return;
    std::unique_lock lock(manifest->Mutex());
    meta->ReplaceSubgraphs(std::make_shared<sourcemap::SubgraphMap>());
  }

 private:
  ExecutionContext& ec_;
};

}  // namespace

std::shared_ptr<ProjectLoader> LoaderOf(ExecutionContext& ec) { return std::make_shared<ContextLoader>(ec); }

}  // namespace vyx::pkg::metadata::entrypoint
