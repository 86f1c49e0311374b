/*
 * Turns releases into stored records and back, and splits rendered manifests into hooks and plain
 * documents. Encoding runs from the structure through JSON and gzip to base64; decoding goes the
 * other way and stops at the first step that fails. The JSON writer and reader must stay in step,
 * since a key changed on one side would be silently dropped on the other. Sorting is a separate
 * path: files are split into documents, each is parsed for its kind and annotations, and both
 * resulting lists are ordered by one kind table.
 */
#include "lib/helm/release.h"

#include <re2/re2.h>
#include <zlib.h>

#include <algorithm>
#include <map>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/helm/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::helm {

using namespace ::tq::strings;  // NOLINT
namespace {

using json::Value;

// File contents may hold arbitrary bytes, which a JSON string cannot carry, so they travel as
// base64.
Value FilesJson(const std::vector<File>& files) {
  Value out = Value::array();
  for (const auto& f : files)
    out.push_back(Value{{"name", f.name}, {"data", encoding::Base64Encode(f.data)}});
  return out;
}

// A missing or non-array value gives an empty list and entries that are not objects are skipped,
// but one entry with bad base64 fails the whole list.
Result<std::vector<File>> FilesFromJson(const Value& v) {
  std::vector<File> out;
  if (!v.is_array()) return out;
  for (const auto& f : v) {
    if (!f.is_object()) continue;
    TQ_ASSIGN_OR_RETURN(std::string data, encoding::Base64Decode(json::StringAt(f, "data")));
    out.push_back(File{json::StringAt(f, "name"), std::move(data)});
  }
  return out;
}

// Writes a hook with its empty members left out. last_run is the exception: it is present even for
// a hook that has not run, with both times as empty strings, and only its phase is optional.
Value HookJson(const Hook& h) {
  Value o = Value::object();
  if (!h.name.empty()) o["name"] = h.name;
  if (!h.kind.empty()) o["kind"] = h.kind;
  if (!h.path.empty()) o["path"] = h.path;
  if (!h.manifest.empty()) o["manifest"] = h.manifest;
  if (!h.events.empty()) o["events"] = h.events;
  Value lr = Value::object();
  lr["started_at"] = h.last_run.started_at;
  lr["completed_at"] = h.last_run.completed_at;
  if (!h.last_run.phase.empty()) lr["phase"] = h.last_run.phase;
  o["last_run"] = lr;
  // Zero is left out because Hook::weight already starts at 0 when the reader finds no such key.
  if (h.weight != 0) o["weight"] = h.weight;
  if (!h.delete_policies.empty()) o["delete_policies"] = h.delete_policies;
  return o;
}

std::vector<std::string> Strings(const Value& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

// Position in the list is the rank of a kind. The uninstall list is the install list reversed,
// except that Service moves ahead of the workloads: in reverse order it would follow DaemonSet,
// here it comes before CronJob. A new kind needs an entry in both lists. The lists are allocated
// once and never freed, so they remain usable while other statics are destroyed.
const std::vector<std::string>& KindOrder(SortOrder order) {
  static const std::vector<std::string>* install =
      new std::vector<std::string>{"PriorityClass",
                                   "Namespace",
                                   "NetworkPolicy",
                                   "ResourceQuota",
                                   "LimitRange",
                                   "PodSecurityPolicy",
                                   "PodDisruptionBudget",
                                   "ServiceAccount",
                                   "Secret",
                                   "SecretList",
                                   "ConfigMap",
                                   "StorageClass",
                                   "PersistentVolume",
                                   "PersistentVolumeClaim",
                                   "CustomResourceDefinition",
                                   "ClusterRole",
                                   "ClusterRoleList",
                                   "ClusterRoleBinding",
                                   "ClusterRoleBindingList",
                                   "Role",
                                   "RoleList",
                                   "RoleBinding",
                                   "RoleBindingList",
                                   "Service",
                                   "DaemonSet",
                                   "Pod",
                                   "ReplicationController",
                                   "ReplicaSet",
                                   "Deployment",
                                   "HorizontalPodAutoscaler",
                                   "StatefulSet",
                                   "Job",
                                   "CronJob",
                                   "IngressClass",
                                   "Ingress",
                                   "APIService",
                                   "MutatingWebhookConfiguration",
                                   "ValidatingWebhookConfiguration"};
  static const std::vector<std::string>* uninstall =
      new std::vector<std::string>{"ValidatingWebhookConfiguration",
                                   "MutatingWebhookConfiguration",
                                   "APIService",
                                   "Ingress",
                                   "IngressClass",
                                   "Service",
                                   "CronJob",
                                   "Job",
                                   "StatefulSet",
                                   "HorizontalPodAutoscaler",
                                   "Deployment",
                                   "ReplicaSet",
                                   "ReplicationController",
                                   "Pod",
                                   "DaemonSet",
                                   "RoleBindingList",
                                   "RoleBinding",
                                   "RoleList",
                                   "Role",
                                   "ClusterRoleBindingList",
                                   "ClusterRoleBinding",
                                   "ClusterRoleList",
                                   "ClusterRole",
                                   "CustomResourceDefinition",
                                   "PersistentVolumeClaim",
                                   "PersistentVolume",
                                   "StorageClass",
                                   "ConfigMap",
                                   "SecretList",
                                   "Secret",
                                   "ServiceAccount",
                                   "PodDisruptionBudget",
                                   "PodSecurityPolicy",
                                   "LimitRange",
                                   "ResourceQuota",
                                   "NetworkPolicy",
                                   "Namespace",
                                   "PriorityClass"};
  return order == SortOrder::kInstall ? *install : *uninstall;
}

// Strict weak ordering, as std::stable_sort requires. Kinds in the table sort by position, kinds
// outside it come after them in byte order, and equal kinds compare false both ways. For install,
// Namespace (index 1) precedes Secret (index 8), and an unlisted "Widget" follows both.
bool LessByKind(const std::string& a, const std::string& b, SortOrder order) {
  const auto& o = KindOrder(order);
  auto ia = std::find(o.begin(), o.end(), a);
  auto ib = std::find(o.begin(), o.end(), b);
  bool aok = ia != o.end(), bok = ib != o.end();
  if (!aok && !bok) return a != b && a < b;
  if (!aok) return false;
  if (!bok) return true;
  return ia < ib;
}

Result<std::string> Gzip(std::string_view in) {
  z_stream zs{};
  // Window bits of 15 plus 16 ask zlib for a gzip header and trailer instead of its own wrapper.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error("gzip: cannot initialise");
  std::string out;
  // deflateBound gives room for the worst case, so the single Z_FINISH call below can complete;
  // there is no loop to supply more output space.
  out.resize(deflateBound(&zs, in.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (r != Z_STREAM_END) return Error("gzip: compression failed");
  out.resize(zs.total_out);
  return out;
}

// A release record is small; a runaway stream is cut off.
constexpr size_t kMaxRecord = 64u << 20;

// Inflates in 32 KiB pieces until zlib reports the end of the stream. The size limit is tested
// after each piece, so the output may exceed it by at most one buffer before the call fails. Once
// zlib is initialised, each way out calls inflateEnd, which a new early return must do as well.
Result<std::string> Gunzip(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return Error("gzip: cannot initialise");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 15];
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      inflateEnd(&zs);
      return Error("gzip: invalid header");
    }
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > kMaxRecord) {
      inflateEnd(&zs);
      return Error("release record is too large");
    }
    // Input is used up, yet zlib left output space unfilled and has not seen the end, so the
    // stream is cut short. A full buffer proves nothing, since more output may still be waiting.
    if (r == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return Error("unexpected EOF");
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

bool IsPending(std::string_view s) {
  return s == kStatusPendingInstall || s == kStatusPendingUpgrade || s == kStatusPendingRollback;
}

std::string NowText(TimePoint now) {
  return FormatRFC3339Nano(std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
}

// Optional members are left out when empty, while the three times are written even as "". Labels
// are not written, and neither are the chart's name and version on their own: the reader takes
// them from metadata again.
json::Value ReleaseToJson(const Release& r) {
  Value o = Value::object();
  if (!r.name.empty()) o["name"] = r.name;
  Value info = Value::object();
  info["first_deployed"] = r.info.first_deployed;
  info["last_deployed"] = r.info.last_deployed;
  info["deleted"] = r.info.deleted;
  if (!r.info.description.empty()) info["description"] = r.info.description;
  if (!r.info.status.empty()) info["status"] = r.info.status;
  if (!r.info.notes.empty()) info["notes"] = r.info.notes;
  o["info"] = info;
  if (r.chart) {
    const Chart& c = *r.chart;
    Value ch = Value::object();
    ch["metadata"] = c.metadata;
    ch["lock"] = c.lock;
    ch["templates"] = FilesJson(c.templates);
    ch["values"] = c.values;
    // An absent schema is written as null, not as an empty string; the reader decodes only strings
    // and so leaves it empty.
    ch["schema"] = c.schema.empty() ? Value(nullptr) : Value(encoding::Base64Encode(c.schema));
    ch["files"] = FilesJson(c.files);
    o["chart"] = ch;
  }
  if (r.config.is_object() && !r.config.empty()) o["config"] = r.config;
  if (!r.manifest.empty()) o["manifest"] = r.manifest;
  if (!r.hooks.empty()) {
    Value hooks = Value::array();
    for (const auto& h : r.hooks) hooks.push_back(HookJson(h));
    o["hooks"] = hooks;
  }
  if (r.version != 0) o["version"] = r.version;
  if (!r.namespace_.empty()) o["namespace"] = r.namespace_;
  return o;
}

// Reads leniently: a section with an unexpected type is skipped and keeps its defaults. Only a
// record that is not an object, or base64 that does not decode, gives an error result.
Result<Release> ReleaseFromJson(const json::Value& v) {
  if (!v.is_object()) return Error("release record is not an object");
  Release r;
  r.name = json::StringAt(v, "name");
  if (auto info = v.find("info"); info != v.end() && info->is_object()) {
    r.info.first_deployed = json::StringAt(*info, "first_deployed");
    r.info.last_deployed = json::StringAt(*info, "last_deployed");
    r.info.deleted = json::StringAt(*info, "deleted");
    r.info.description = json::StringAt(*info, "description");
    r.info.status = json::StringAt(*info, "status");
    r.info.notes = json::StringAt(*info, "notes");
  }
  if (auto ch = v.find("chart"); ch != v.end() && ch->is_object()) {
    auto c = std::make_shared<Chart>();
    if (auto m = ch->find("metadata"); m != ch->end() && m->is_object()) {
      c->metadata = *m;
      c->name = json::StringAt(*m, "name");
      c->version = json::StringAt(*m, "version");
      c->api_version = json::StringAt(*m, "apiVersion");
      c->app_version = json::StringAt(*m, "appVersion");
      c->type = json::StringAt(*m, "type");
    }
    c->lock = ch->value("lock", Value(nullptr));
    TQ_ASSIGN_OR_RETURN(c->templates, FilesFromJson(ch->value("templates", Value())));
    TQ_ASSIGN_OR_RETURN(c->files, FilesFromJson(ch->value("files", Value())));
    if (auto vals = ch->find("values"); vals != ch->end() && vals->is_object()) {
      // Stored values and config both go through GoNumbers, so a stored integer comes back as
      // float64, as it would in a Go map decoded from JSON.
      c->values = internal::GoNumbers(*vals);
    }
    if (auto s = ch->find("schema"); s != ch->end() && s->is_string()) {
      TQ_ASSIGN_OR_RETURN(c->schema, encoding::Base64Decode(s->get<std::string>()));
    }
    r.chart = std::move(c);
  }
  if (auto c = v.find("config"); c != v.end() && c->is_object()) {
    r.config = internal::GoNumbers(*c);
  }
  r.manifest = json::StringAt(v, "manifest");
  if (auto hooks = v.find("hooks"); hooks != v.end() && hooks->is_array()) {
    for (const auto& h : *hooks) {
      if (!h.is_object()) continue;
      Hook hk;
      hk.name = json::StringAt(h, "name");
      hk.kind = json::StringAt(h, "kind");
      hk.path = json::StringAt(h, "path");
      hk.manifest = json::StringAt(h, "manifest");
      hk.events = Strings(h.value("events", Value()));
      if (auto lr = h.find("last_run"); lr != h.end() && lr->is_object()) {
        hk.last_run.started_at = json::StringAt(*lr, "started_at");
        hk.last_run.completed_at = json::StringAt(*lr, "completed_at");
        hk.last_run.phase = json::StringAt(*lr, "phase");
      }
      if (auto w = h.find("weight"); w != h.end() && w->is_number()) hk.weight = w->get<int>();
      hk.delete_policies = Strings(h.value("delete_policies", Value()));
      r.hooks.push_back(std::move(hk));
    }
  }
  if (auto ver = v.find("version"); ver != v.end() && ver->is_number()) r.version = ver->get<int>();
  r.namespace_ = json::StringAt(v, "namespace");
  return r;
}

Result<std::string> EncodeRelease(const Release& r) {
  TQ_ASSIGN_OR_RETURN(std::string gz, Gzip(ReleaseToJson(r).dump()));
  return encoding::Base64Encode(gz);
}

Result<Release> DecodeRelease(std::string_view data) {
  TQ_ASSIGN_OR_RETURN(std::string b, encoding::Base64Decode(data));
  // Looks for the gzip magic bytes 1f 8b and the method byte 8 (deflate); anything else is taken
  // as plain JSON. The casts matter because char may be signed, and 0x8b would then compare as a
  // negative number.
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0x1f &&
      static_cast<unsigned char>(b[1]) == 0x8b && b[2] == 8) {
    TQ_ASSIGN_OR_RETURN(b, Gunzip(b));
  }
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  Value v = Value::parse(b, nullptr, false);
  if (v.is_discarded()) return Error("release record is not valid JSON");
  return ReleaseFromJson(v);
}

// Walks the separators and cuts out the text between them. For "a: 1\n---\nb: 2" the match spans
// offsets 4 to 9, which gives "a: 1" and "b: 2". Dashes count only at the start of the text or
// right after a newline, so an indented "---" within a block scalar does not split.
std::vector<std::string> SplitManifests(std::string_view text) {
  static const re2::RE2* sep = new re2::RE2(R"((?:^|\s*\n)---\s*)");
  std::string s(TrimSpace(text));
  std::vector<std::string> out;
  re2::StringPiece input(s);
  size_t pos = 0;
  size_t start = 0;
  re2::StringPiece m;
  while (pos <= s.size() && sep->Match(input, pos, s.size(), re2::RE2::UNANCHORED, &m, 1)) {
    size_t mb = static_cast<size_t>(m.data() - s.data());
    size_t me = mb + m.size();
    std::string doc(TrimSpace(std::string_view(s).substr(start, mb - start)));
    if (!doc.empty()) out.push_back(std::move(doc));
    start = me;
    pos = me > mb ? me : me + 1;
  }
  std::string last(TrimSpace(std::string_view(s).substr(std::min(start, s.size()))));
  if (!last.empty()) out.push_back(std::move(last));
  return out;
}

// Stable, so documents of one kind keep the order in which they were added.
void SortByKind(std::vector<Manifest>& m, SortOrder order) {
  std::stable_sort(m.begin(), m.end(), [order](const Manifest& a, const Manifest& b) {
    return LessByKind(a.kind, b.kind, order);
  });
}

// Files are visited in path order, as the map keeps them, and documents in the order of the text,
// so together with stable sorting equal input gives equal output. A document ends up in generic,
// in hooks, or is dropped; one that is not valid YAML fails the entire call.
Result<SortedManifests> SortManifests(const std::map<std::string, std::string>& files,
                                      SortOrder order) {
  static const std::vector<std::string> kEvents = {
      "pre-install",  "post-install", "pre-delete",    "post-delete", "pre-upgrade",
      "post-upgrade", "pre-rollback", "post-rollback", "test",        "test-success"};
  SortedManifests out;
  for (const auto& [path, content] : files) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Tested on the last path segment, so "templates/_helpers.tpl" is skipped but "_dir/a.yaml" is
    // not.
    if (!base.empty() && base[0] == '_') continue;
    if (TrimSpace(content).empty()) continue;
    for (auto& doc : SplitManifests(content)) {
      auto head = yaml::ToValue(doc);
      if (!head) return Errorf("YAML parse error on {}: {}", path, head.error().Text());
      // A scalar or list document is treated as an empty object: it has no annotations, so it
      // lands in generic.
      Value h = head->is_object() ? *head : Value::object();
      Manifest m{path, doc, json::StringAt(h, "kind"), json::StringAt(h, "apiVersion"), ""};
      Value meta = h.value("metadata", Value::object());
      if (!meta.is_object()) meta = Value::object();
      m.metadata_name = json::StringAt(meta, "name");
      Value ann = meta.value("annotations", Value::object());
      // An annotation that is not a string counts as no hook at all, and the document stays
      // generic.
      if (!ann.is_object() || !ann.contains("helm.sh/hook") || !ann["helm.sh/hook"].is_string()) {
        out.generic.push_back(std::move(m));
        continue;
      }
      Hook hk;
      hk.name = m.metadata_name;
      hk.kind = m.kind;
      hk.path = path;
      hk.manifest = doc;
      bool unknown = false;
      for (auto& e : Split(ann["helm.sh/hook"].get<std::string>(), ",")) {
        std::string ev = ToLower(TrimSpace(e));
        // One unknown event discards the document, even beside known ones: "pre-install,foo" ends
        // up in neither list. Case and surrounding spaces do not matter.
        if (std::find(kEvents.begin(), kEvents.end(), ev) == kEvents.end()) {
          unknown = true;
          break;
        }
        hk.events.push_back(ev == "test-success" ? "test" : ev);
      }
      if (unknown) continue;
      // The weight must be a string in the YAML; an unquoted number is ignored and leaves 0.
      // std::stoi reads "-5" as -5, and text without a leading number or out of range throws and
      // also ends as 0.
      if (auto w = ann.find("helm.sh/hook-weight"); w != ann.end() && w->is_string()) {
        try {
          hk.weight = std::stoi(w->get<std::string>());
        } catch (...) {
          hk.weight = 0;
        }
      }
      if (auto p = ann.find("helm.sh/hook-delete-policy"); p != ann.end() && p->is_string()) {
        for (auto& x : Split(p->get<std::string>(), ",")) {
          std::string v(TrimSpace(x));
          if (!v.empty()) hk.delete_policies.push_back(v);
        }
      }
      out.hooks.push_back(std::move(hk));
    }
  }
  SortByKind(out.generic, order);
  // Orders hooks by kind alone; weight and events take no part here, so a caller that runs hooks
  // by weight has to sort again.
  std::stable_sort(out.hooks.begin(), out.hooks.end(), [order](const Hook& a, const Hook& b) {
    return LessByKind(a.kind, b.kind, order);
  });
  return out;
}

}  // namespace tq::helm
