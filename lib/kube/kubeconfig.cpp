/*
 * Reads, merges and edits kubeconfig documents and writes them back. A KubeConfig wraps one parsed
 * document; LoadFiles reads one per path, and MergeFiles folds them into a view that records which
 * file each entry came from. ModifyKubeConfig takes the lock files first, then reads, lets the
 * caller edit a copy of the merged view, compares the copy with the original and carries each
 * difference to the document of the file that owns it. Only documents changed that way are
 * written. The locks must be held from before the read until after the last write, or another
 * writer's change could be lost between them.
 */
#include "lib/kube/kubeconfig.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "lib/base/clock.h"
#include "lib/base/retry.h"
#include "lib/os/file.h"
#include "lib/os/home.h"
#include "lib/yaml/yaml.h"

namespace tq::kube {
namespace fs = std::filesystem;
namespace {

// The enum values also index MergedKubeConfig::origin, which has three slots, so a further list
// needs a larger array there besides new cases in ListKey, BodyKey and IsListKey.
constexpr KubeConfig::List kLists[] = {KubeConfig::kClusters, KubeConfig::kUsers,
                                       KubeConfig::kContexts};

// Marks the keys that are merged and compared entry by entry. A list key that slipped past this
// test would be treated as one plain value and copied or replaced whole.
bool IsListKey(const std::string& key) {
  return key == "clusters" || key == "users" || key == "contexts";
}

// Returns null for an entry without a string name. Lookups skip such entries, while SetEntry and
// RemoveEntry carry them over untouched. The pointer refers into the entry, so it lasts only as
// long as the entry stays in place.
const std::string* EntryName(const json::Value& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("name");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A list's names in file order, each once, with the body Entry() gives
// each: one pass, so that work over every entry of a large file stays
// linear.
struct EntryIndex {
  // The views and the body pointers refer into the indexed document, which must outlive the index
  // and must not be changed while it is in use.
  std::vector<std::string_view> order;
  std::unordered_map<std::string_view, const json::Value*> body;

  const json::Value* Find(std::string_view name) const {
    auto it = body.find(name);
    return it == body.end() ? nullptr : it->second;
  }
};

EntryIndex IndexEntries(const KubeConfig& c, KubeConfig::List list) {
  EntryIndex ix;
  auto it = c.Doc().find(KubeConfig::ListKey(list));
  if (it == c.Doc().end() || !it->is_array()) return ix;
  // Static, because the index keeps a pointer to it after this function returns. It stands for the
  // body of an entry that has a name but no body key.
  static const json::Value kEmpty = json::Value::object();
  for (const auto& e : *it) {
    const std::string* n = EntryName(e);
    if (n == nullptr) continue;
    auto b = e.find(KubeConfig::BodyKey(list));
    const json::Value* body = b == e.end() ? &kEmpty : &*b;
    // With entries a, b, a the order is a, b, and the body of a is that of the third entry: the
    // position comes from the first occurrence, the content from the last.
    auto [pos, fresh] = ix.body.try_emplace(*n, body);
    if (fresh) {
      ix.order.push_back(*n);
    } else {
      pos->second = body;  // the last of duplicates counts
    }
  }
  return ix;
}

// A bare file name such as "config" has no parent part and gives ".", so the result can be used as
// a directory in every case.
std::string DirName(const std::string& path) {
  fs::path p(path);
  std::string d = p.parent_path().string();
  return d.empty() ? "." : d;
}

}  // namespace

KubeConfig::KubeConfig() : doc_(json::Value::object()) {
  doc_["apiVersion"] = "v1";
  doc_["kind"] = "Config";
}

const char* KubeConfig::ListKey(List list) {
  switch (list) {
    case kClusters:
      return "clusters";
    case kUsers:
      return "users";
    case kContexts:
      return "contexts";
  }
  return "";
}

const char* KubeConfig::BodyKey(List list) {
  switch (list) {
    case kClusters:
      return "cluster";
    case kUsers:
      return "user";
    case kContexts:
      return "context";
  }
  return "";
}

Result<KubeConfig> KubeConfig::Parse(std::string_view text) {
  auto v = yaml::ToValue(text);
  if (!v) return v.error();
  KubeConfig c;
  // Empty text keeps the defaults of the constructor. A mapping replaces the whole document
  // further down, so one that lacks apiVersion or kind does not get them added.
  if (v->is_null()) return c;
  if (!v->is_object()) return Error("kubeconfig is not a mapping");
  for (List l : kLists) {
    auto it = v->find(ListKey(l));
    // A list key with a null value is accepted and stays null in the document, which is why the
    // methods below test is_array() before they walk a list.
    if (it == v->end() || it->is_null()) continue;
    if (!it->is_array()) return Errorf("kubeconfig: {} is not a list", ListKey(l));
    for (const auto& e : *it) {
      if (!e.is_object()) return Errorf("kubeconfig: an entry of {} is not a mapping", ListKey(l));
    }
  }
  if (auto it = v->find("current-context"); it != v->end() && !it->is_null() && !it->is_string()) {
    return Error("kubeconfig: current-context is not a string");
  }
  c.doc_ = std::move(*v);
  return c;
}

Result<KubeConfig> KubeConfig::Load(const std::string& path) {
  bool exists = false;
  auto text = os::ReadRegularFile(path, kMaxKubeConfigSize, exists);
  if (!text) return text.error().Wrap(fmt::format("error loading config file \"{}\"", path));
  if (!exists) return Errorf("open {}: no such file or directory", path);
  auto c = Parse(*text);
  if (!c) return c.error().Wrap(fmt::format("error loading config file \"{}\"", path));
  return c;
}

std::string KubeConfig::Serialize() const { return yaml::Marshal(doc_); }

std::string KubeConfig::CurrentContext() const {
  // A missing key, a value that is not a string and an empty string all give "", so callers cannot
  // tell them apart.
  auto it = doc_.find("current-context");
  if (it == doc_.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void KubeConfig::SetCurrentContext(const std::string& name) { doc_["current-context"] = name; }

const json::Value* KubeConfig::Entry(List list, std::string_view name) const {
  auto it = doc_.find(ListKey(list));
  if (it == doc_.end() || !it->is_array()) return nullptr;
  // The scan does not stop at the first match, since a later duplicate overrides it. Null means
  // that no entry has the name; an entry without a body key yields an empty object instead.
  const json::Value* found = nullptr;
  for (const auto& e : *it) {
    const std::string* n = EntryName(e);
    if (n == nullptr || *n != name) continue;
    auto b = e.find(BodyKey(list));
    found = b == e.end() ? nullptr : &*b;
    if (found == nullptr) {
      static const json::Value kEmpty = json::Value::object();
      found = &kEmpty;
    }
  }
  return found;
}

json::Value* KubeConfig::Entry(List list, std::string_view name) {
  auto it = doc_.find(ListKey(list));
  if (it == doc_.end() || !it->is_array()) return nullptr;
  json::Value* found = nullptr;
  for (auto& e : *it) {
    const std::string* n = EntryName(e);
    if (n != nullptr && *n == name) found = &e;
  }
  if (found == nullptr) return nullptr;
  // Indexing inserts a null member when the body key is missing, and the next line turns null into
  // an object. Unlike the const overload, a mere lookup can therefore change the document, but the
  // caller gets something it can add keys to.
  json::Value& body = (*found)[BodyKey(list)];
  if (body.is_null()) body = json::Value::object();
  return &body;
}

// Rebuilds the list in one pass. With entries a, b, a, setting a gives a, b: the first a keeps its
// place and its other keys and gets the new body, the second is dropped. Each call walks the whole
// list, so adding many entries this way takes quadratic time.
void KubeConfig::SetEntry(List list, const std::string& name, json::Value body) {
  json::Value& arr = doc_[ListKey(list)];
  if (!arr.is_array()) arr = json::Value::array();
  json::Value out = json::Value::array();
  bool placed = false;
  for (auto& e : arr) {
    const std::string* n = EntryName(e);
    if (n != nullptr && *n == name) {
      if (placed) continue;
      e[BodyKey(list)] = body;
      placed = true;
    }
    out.push_back(std::move(e));
  }
  if (!placed) {
    json::Value e = json::Value::object();
    e["name"] = name;
    e[BodyKey(list)] = std::move(body);
    out.push_back(std::move(e));
  }
  arr = std::move(out);
}

bool KubeConfig::RemoveEntry(List list, std::string_view name) {
  auto it = doc_.find(ListKey(list));
  if (it == doc_.end() || !it->is_array()) return false;
  json::Value out = json::Value::array();
  bool removed = false;
  for (auto& e : *it) {
    const std::string* n = EntryName(e);
    if (n != nullptr && *n == name) {
      removed = true;
      continue;
    }
    // Entries are moved out as the scan goes, so the rebuilt list must be stored back even when
    // nothing matched; otherwise the document would be left with emptied entries.
    out.push_back(std::move(e));
  }
  *it = std::move(out);
  return removed;
}

std::vector<std::string> KubeConfig::Names(List list) const {
  std::vector<std::string> names;
  auto it = doc_.find(ListKey(list));
  if (it == doc_.end() || !it->is_array()) return names;
  std::set<std::string> seen;
  for (const auto& e : *it) {
    const std::string* n = EntryName(e);
    if (n != nullptr && seen.insert(*n).second) names.push_back(*n);
  }
  return names;
}

void KubeConfig::Merge(const KubeConfig& other) {
  for (List l : kLists) {
    // Names() lists only names that have an entry, so Entry() cannot return null here. Top-level
    // keys other than the lists and current-context are not copied.
    for (const auto& n : other.Names(l)) SetEntry(l, n, *other.Entry(l, n));
  }
  if (std::string cc = other.CurrentContext(); !cc.empty()) SetCurrentContext(cc);
}

std::vector<std::string> KubeConfigPaths(const os::EnvLookup& env, const std::string& home,
                                         char separator) {
  std::vector<std::string> paths;
  // Taken literally, as kubectl does: "$X" in the list is part of a name.
  std::string list = env("KUBECONFIG").value_or("");
  std::set<std::string> seen;
  size_t start = 0;
  // The bound includes list.size() so that an empty value or a trailing separator ends in one last
  // empty part, which is dropped. With ':' the value "a::b:a" gives a, b; a value of separators
  // alone gives the home default.
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    if (!part.empty() && seen.insert(part).second) paths.push_back(part);
    start = end + 1;
  }
  if (paths.empty()) paths.push_back(home + "/.kube/config");
  return paths;
}

std::vector<std::string> KubeConfigPaths() {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  return KubeConfigPaths(os::ProcessEnv(), os::HomeDir(), kSeparator);
}

std::string MergedKubeConfig::BaseDir(KubeConfig::List list, const std::string& name) const {
  auto it = origin[list].find(name);
  if (it != origin[list].end()) return DirName(it->second);
  return DirName(DefaultFile());
}

std::string MergedKubeConfig::DefaultFile() const {
  // paths and exists run in parallel, one element per file, and must grow together.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (exists[i]) return paths[i];
  }
  return paths.empty() ? std::string() : paths.back();
}

std::string MergedKubeConfig::FileFor(KubeConfig::List list, const std::string& name) const {
  auto it = origin[list].find(name);
  return it != origin[list].end() ? it->second : DefaultFile();
}

namespace {

struct FileState {
  std::string path;
  bool exists = false;
  KubeConfig config;
};

// Returns one state per path, in the same order. A missing file is kept with a default config and
// exists false, so a change can still be directed to it and the file created with apiVersion and
// kind.
Result<std::vector<FileState>> LoadFiles(const std::vector<std::string>& paths) {
  std::vector<FileState> files;
  for (const auto& p : paths) {
    FileState f;
    f.path = p;
    std::error_code ec;
    auto st = fs::status(p, ec);
    // A missing file is not a failure here; any other status error stops the load, because
    // treating that file as absent would hide its entries from the merged view.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Errorf("error loading config file \"{}\": {}", p, ec.message());
    }
    if (fs::exists(st)) {
      if (fs::is_directory(st)) {
        return Errorf("error loading config file \"{}\": is a directory", p);
      }
      auto c = KubeConfig::Load(p);
      if (!c) return c.error();
      f.config = std::move(*c);
      f.exists = true;
    }
    files.push_back(std::move(f));
  }
  return files;
}

// If file A has user u and file B has users u and v, the view holds u with A's body and v with
// B's, and origin maps u to A and v to B. ModifyKubeConfig relies on origin to send changes back.
MergedKubeConfig MergeFiles(const std::vector<FileState>& files) {
  MergedKubeConfig m;
  json::Value& doc = m.config.Doc();
  for (const auto& f : files) {
    m.paths.push_back(f.path);
    m.exists.push_back(f.exists);
    if (!f.exists) continue;
    for (KubeConfig::List l : kLists) {
      EntryIndex ix = IndexEntries(f.config, l);
      for (std::string_view n : ix.order) {
        // A name is taken from the first file that has it, so it is new here.
        auto [pos, fresh] = m.origin[l].try_emplace(std::string(n), f.path);
        if (!fresh) continue;
        // Appended directly instead of through SetEntry, which would rebuild the list for each
        // entry. The origin check above already guarantees that the name is not in the list.
        json::Value& arr = doc[KubeConfig::ListKey(l)];
        if (!arr.is_array()) arr = json::Value::array();
        // Only the name and the body enter the view. Other keys of an entry remain in the file's
        // own config, which is what ModifyKubeConfig edits and writes, so they survive a change.
        json::Value e = json::Value::object();
        e["name"] = pos->first;
        e[KubeConfig::BodyKey(l)] = *ix.body.at(n);
        arr.push_back(std::move(e));
      }
    }
    for (const auto& [key, value] : f.config.Doc().items()) {
      if (IsListKey(key) || key == "apiVersion" || key == "kind") continue;
      // Null and the empty string count as unset, so a later file can supply the value:
      // current-context "" in the first file and "prod" in the second gives "prod".
      if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        continue;
      }
      if (!doc.contains(key)) doc[key] = value;
    }
  }
  return m;
}

}  // namespace

Result<MergedKubeConfig> LoadMergedKubeConfig(const std::vector<std::string>& paths) {
  auto files = LoadFiles(paths);
  if (!files) return files.error();
  return MergeFiles(*files);
}

Result<void> WriteKubeConfig(const std::string& path, const KubeConfig& config) {
  // Written through links; a dangling one (dotfiles not yet in place) gets
  // its target created.
  auto resolved = os::ResolveWriteTarget(path);
  if (!resolved)
    return resolved.error().Wrap(fmt::format("error writing config file \"{}\"", path));
  const std::string& target = *resolved;
  std::error_code ec;
  // Used when the target does not exist yet: kubeconfigs commonly hold credentials, so a new file
  // is accessible to its owner alone.
  int mode = 0600;
  auto st = fs::status(target, ec);
  if (!ec && fs::exists(st)) mode = static_cast<int>(st.permissions()) & 07777;
  auto r = os::WriteFileAtomic(target, config.Serialize(), mode, 0755);
  if (!r) return r.error().Wrap(fmt::format("error writing config file \"{}\"", path));
  return Ok();
}

Result<KubeConfigLock> KubeConfigLock::Acquire(std::vector<std::string> paths,
                                               std::chrono::milliseconds wait,
                                               const WaitNotice& waiting) {
  std::sort(paths.begin(), paths.end());
  // A path given twice would make the second attempt wait for the lock file this call has just
  // created, until the deadline.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // Collects the lock files as they are taken. On an early return its destructor removes those
  // already held, so a failure on the second file does not leave the first one locked.
  KubeConfigLock lock;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + wait;
  bool told = false;
  auto pause = std::chrono::milliseconds(5);
  for (const auto& p : paths) {
    std::string dir = DirName(p);
    if (auto r = os::MkdirAll(dir, 0755); !r) return r.error();
    std::string name = p + ".lock";
    // The deadline, on the steady clock, is shared by all the files, and the
    // pause keeps growing from one file to the next.
    RetryPolicy policy = RetryPolicy::Poll(pause);
    // Yields 5, 10, 20, 40, 80 and then 100 ms. pause is captured by reference, so if one file
    // used up 5 and 10, the next one starts at 20.
    policy.delay = [&](const Error&, int) -> Duration {
      return std::exchange(pause, std::min(pause * 2, std::chrono::milliseconds(100)));
    };
    TQ_TRY(PollWithPolicy(
        Background(), RealClock(), policy, Error("locked"), [&](int) -> Result<bool> {
          // Created exclusively, as kubectl's O_CREATE|O_EXCL.
          TQ_ASSIGN_OR_RETURN(bool made, os::CreateFileNew(name, 0666));
          if (made) {
            lock.held_.push_back(name);
            return true;
          }
          const auto now = std::chrono::steady_clock::now();
          // told belongs to the whole call, not to one file, so at most one notice is given
          // however many files are contended.
          if (!told && waiting && now - started >= std::chrono::seconds(1)) {
            told = true;
            waiting(name);
          }
          // Tested after the attempt to create the file, so each file reached gets at least one
          // try, even with a wait of zero or when earlier files used up the time.
          if (now >= deadline) {
            return Errorf(
                "kubeconfig {} is locked by another process: {} exists (remove it if no other "
                "process is writing the file)",
                p, name);
          }
          return false;
        }));
  }
  return lock;
}

// Only one object may list a lock file. If the source still named it, its destructor would delete
// the lock that the new owner relies on.
KubeConfigLock::KubeConfigLock(KubeConfigLock&& other) noexcept : held_(std::move(other.held_)) {
  other.held_.clear();
}

KubeConfigLock& KubeConfigLock::operator=(KubeConfigLock&& other) noexcept {
  if (this != &other) {
    // Locks held so far are removed before the list is overwritten, or their files would stay on
    // disk with no owner. The self-assignment test keeps an object from dropping its own locks
    // here.
    Release();
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

KubeConfigLock::~KubeConfigLock() { Release(); }

void KubeConfigLock::Release() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) std::remove(it->c_str());
  // Makes a second call, such as the destructor after an explicit Release(), do nothing. Without
  // it that call could delete a lock file another process has created in the meantime.
  held_.clear();
}

Result<void> ModifyKubeConfig(const std::vector<std::string>& paths,
                              const std::function<Result<void>(KubeConfig&)>& change,
                              std::chrono::milliseconds lock_wait,
                              const KubeConfigLock::WaitNotice& waiting) {
  // The code below needs at least one file: index_of falls back to size() - 1, and DefaultFile()
  // has to name a real path.
  if (paths.empty()) return Error("no kubeconfig file given");
  auto lock = KubeConfigLock::Acquire(paths, lock_wait, waiting);
  if (!lock) return lock.error();
  auto files = LoadFiles(paths);
  if (!files) return files.error();
  MergedKubeConfig before = MergeFiles(*files);
  // The caller edits a copy, so before stays as the reference for the comparison and for the
  // origin lookups.
  KubeConfig after = before.config;
  TQ_TRY(change(after));

  auto index_of = [&](const std::string& path) -> size_t {
    for (size_t i = 0; i < files->size(); ++i) {
      if ((*files)[i].path == path) return i;
    }
    return files->size() - 1;
  };
  std::vector<bool> dirty(files->size(), false);
  for (KubeConfig::List l : kLists) {
    // Both indexes point into after and before.config. The loops below change only the documents
    // in files, so the views stay valid.
    EntryIndex now_ix = IndexEntries(after, l);
    EntryIndex was_ix = IndexEntries(before.config, l);
    for (std::string_view n : now_ix.order) {
      const json::Value* now = now_ix.body.at(n);
      const json::Value* was = was_ix.Find(n);
      // Compared by value, so setting an entry to the body it already has writes nothing, and
      // neither does reordering the list. If A exists and holds c1 and B holds c2, changing c2
      // goes to B, while a new c3 goes to A as the first existing file.
      if (was != nullptr && *was == *now) continue;
      std::string name(n);
      size_t i = index_of(before.FileFor(l, name));
      (*files)[i].config.SetEntry(l, name, *now);
      dirty[i] = true;
    }
    // Names that were in the view and are gone now. A rename shows up as both: the new name is
    // added to the default file above, and the old one is removed here from the file that held it.
    for (std::string_view n : was_ix.order) {
      if (now_ix.Find(n) != nullptr) continue;
      std::string name(n);
      size_t i = index_of(before.FileFor(l, name));
      if ((*files)[i].config.RemoveEntry(l, name)) dirty[i] = true;
    }
  }
  // Other top-level keys (current-context, preferences, extensions): to the
  // first file that sets the key, else the default file.
  std::set<std::string> keys;
  for (const auto& [k, v] : after.Doc().items()) keys.insert(k);
  // Keys are gathered from both sides, because one that change erased is found only in the old
  // view.
  for (const auto& [k, v] : before.config.Doc().items()) keys.insert(k);
  for (const auto& k : keys) {
    if (IsListKey(k) || k == "apiVersion" || k == "kind") continue;
    auto a = after.Doc().find(k);
    auto b = before.config.Doc().find(k);
    bool has_a = a != after.Doc().end(), has_b = b != before.config.Doc().end();
    if (has_a && has_b && *a == *b) continue;
    if (!has_a && !has_b) continue;
    // files->size() stands for "not found yet" and also ends the search loop at the first match.
    size_t target = files->size();
    for (size_t i = 0; i < files->size() && target == files->size(); ++i) {
      const auto& d = (*files)[i].config.Doc();
      auto it = d.find(k);
      // The same test for unset values as in MergeFiles, so the file picked is the one the merged
      // value came from.
      if (it != d.end() && !it->is_null() &&
          !(it->is_string() && it->get_ref<const std::string&>().empty())) {
        target = i;
      }
    }
    if (target == files->size()) target = index_of(before.DefaultFile());
    if (has_a) {
      (*files)[target].config.Doc()[k] = *a;
    } else {
      (*files)[target].config.Doc().erase(k);
    }
    dirty[target] = true;
  }
  // Each file is replaced atomically on its own, not the set as a whole: an error ends the loop
  // and leaves the files written before it in their new state.
  for (size_t i = 0; i < files->size(); ++i) {
    if (dirty[i]) TQ_TRY(WriteKubeConfig((*files)[i].path, (*files)[i].config));
  }
  return Ok();
}

}  // namespace tq::kube
