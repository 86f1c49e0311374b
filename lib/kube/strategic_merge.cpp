/*
 * Computes and applies Kubernetes strategic merge patches, which can merge lists by a key field
 * instead of replacing them. The diff side (DiffMaps, DiffLists) compares two objects and writes
 * what changed, together with directives such as `$setElementOrder/`. The apply side (MergeMap,
 * MergeSlice) walks object and patch together and recurses with the schema of each field. It runs
 * in two modes: joining two patches, where directives must survive, and applying a patch to an
 * object, where they are carried out. The schemas are built once, on first use, and shared
 * afterwards.
 */
#include "lib/kube/strategic_merge.h"

#include <algorithm>
#include <set>

#include "lib/base/strings.h"

namespace tq::kube {
namespace {

using json::Value;

// Directive keys sit beside ordinary fields. The two that end in a slash are prefixes followed by
// the field name: the order of `containers` is stored under `$setElementOrder/containers`.
constexpr std::string_view kDirective = "$patch";
constexpr std::string_view kRetainKeys = "$retainKeys";
constexpr std::string_view kSetOrderPrefix = "$setElementOrder/";
constexpr std::string_view kDeletePrefix = "$deleteFromPrimitiveList/";

// Allocated once and never freed, so references to it stay valid even while static objects are
// being destroyed.
const PatchSchema& Empty() {
  static const PatchSchema* s = new PatchSchema();
  return *s;
}

// The schemas refer to each other by address, so the struct must stay where it was allocated; a
// copy would still point into the first one.
struct Schemas {
  PatchSchema object_meta, container, pod_spec, pod_template, workload_spec, deployment_spec,
      job_template, cron_job_spec, service_spec, top, pod, workload, deployment, cron_job, service,
      service_account, pod_template_kind;
};

// The merge keys of the built-in API types a chart's objects hold.
const Schemas& BuiltinSchemas() {
  static const Schemas* s = [] {
    auto* s = new Schemas();
    // Describes a list merged by `key`, with `type` as the schema of its elements. An empty key
    // serves lists of scalars such as finalizers. `of` below describes a nested object.
    auto list = [](std::string key, const PatchSchema* type = nullptr, bool retain = false) {
      return FieldPatchMeta{true, retain, std::move(key), type};
    };
    auto of = [](const PatchSchema& t) { return FieldPatchMeta{false, false, "", &t}; };
    s->object_meta = {{"finalizers", list("")}, {"ownerReferences", list("uid")}};
    s->container = {{"ports", list("containerPort")},
                    {"env", list("name")},
                    {"volumeMounts", list("mountPath")},
                    {"volumeDevices", list("devicePath")}};
    // Volumes retain keys because changing a source, say from emptyDir to configMap, must also
    // clear the old source member when the patch is applied.
    s->pod_spec = {{"volumes", list("name", nullptr, true)},
                   {"initContainers", list("name", &s->container)},
                   {"containers", list("name", &s->container)},
                   {"ephemeralContainers", list("name", &s->container)},
                   {"imagePullSecrets", list("name")},
                   {"hostAliases", list("ip")},
                   {"topologySpreadConstraints", list("topologyKey")},
                   {"resourceClaims", list("name", nullptr, true)},
                   {"schedulingGates", list("name")}};
    s->pod_template = {{"metadata", of(s->object_meta)}, {"spec", of(s->pod_spec)}};
    s->workload_spec = {{"template", of(s->pod_template)}};
    // The strategy keeps only the members its new value has: going from RollingUpdate to Recreate
    // must also drop rollingUpdate, even where the server filled it in.
    s->deployment_spec = {{"template", of(s->pod_template)},
                          {"strategy", FieldPatchMeta{false, true, "", nullptr}}};
    s->job_template = {{"metadata", of(s->object_meta)}, {"spec", of(s->workload_spec)}};
    s->cron_job_spec = {{"jobTemplate", of(s->job_template)}};
    s->service_spec = {{"ports", list("port")}};
    s->top = {{"metadata", of(s->object_meta)}};
    // Copies `top` by value, so `top` has to be filled before the first call. The links made by
    // `of` are addresses and may point at schemas filled later.
    auto with = [&](std::initializer_list<PatchSchema::value_type> fields) {
      PatchSchema t = s->top;
      for (const auto& f : fields) t.insert(f);
      return t;
    };
    s->pod = with({{"spec", of(s->pod_spec)}});
    s->workload = with({{"spec", of(s->workload_spec)}});
    s->deployment = with({{"spec", of(s->deployment_spec)}});
    s->cron_job = with({{"spec", of(s->cron_job_spec)}});
    s->service = with({{"spec", of(s->service_spec)}});
    s->service_account = with({{"secrets", list("name")}});
    s->pod_template_kind = with({{"template", of(s->pod_template)}});
    return s;
  }();
  return *s;
}

// A field the schema does not list gets one shared default entry, so callers need no null check.
const FieldPatchMeta& Lookup(const PatchSchema& schema, std::string_view key) {
  static const FieldPatchMeta* none = new FieldPatchMeta();
  auto it = schema.find(key);
  return it == schema.end() ? *none : it->second;
}

const PatchSchema& Sub(const FieldPatchMeta& m) { return m.type != nullptr ? *m.type : Empty(); }

// fmt's %v of a scalar, which is how merge keys and scalars are ordered.
std::string Text(const Value& v) {
  // A string is taken without quotes, so the number 80 and the string "80" give the same text.
  // Numbers are ordered as text too: 10 sorts before 9.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  return v.dump();
}

bool SameType(const Value& a, const Value& b) {
  // The JSON library keeps signed, unsigned and floating numbers as separate types. Treating them
  // as one lets 1 and 1.0 reach the value comparison, which finds them equal.
  if (a.is_number() && b.is_number()) return true;
  return a.type() == b.type();
}

Error NoMergeKey(const Value& m, const std::string& key) {
  return Errorf("map: {} does not contain declared merge key: {}", m.dump(), key);
}

// The kind of a list's elements: object, scalar, or an error for lists of
// lists and mixed lists.
Result<bool> ElementsAreMaps(const Value& a, const Value& b = Value::array()) {
  // Stays unset until the first element that is not null, so nulls fit either kind and two empty
  // lists count as scalars.
  std::optional<bool> maps;
  for (const Value* l : {&a, &b}) {
    if (!l->is_array()) continue;
    for (const auto& e : *l) {
      if (e.is_array()) return Error("lists of lists are not supported");
      if (e.is_null()) continue;
      bool m = e.is_object();
      if (maps && *maps != m) return Error("the list holds elements of different kinds");
      maps = m;
    }
  }
  return maps.value_or(false);
}

// A scalar is its own key. An object that lacks the key yields null rather than an error.
Value KeyOf(const Value& item, const std::string& key, bool maps) {
  if (!maps) return item;
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? Value(nullptr) : *it;
}

// Position of the first element with the same key, or -1 when there is none; the ordering code
// uses that number as a sort rank.
int Index(const Value& list, const Value& item, const std::string& key, bool maps) {
  Value want = KeyOf(item, key, maps);
  for (size_t i = 0; i < list.size(); ++i)
    if (KeyOf(list[i], key, maps) == want) return static_cast<int>(i);
  return -1;
}

// Items sorted stably by their place in `order` (items it lacks first);
// delete directives last.
Value NormalizeSliceOrder(const Value& items, const Value& order, const std::string& key,
                          bool maps) {
  // With order [a,b,c], the items [c,a,x] become [x,a,c]: x has index -1, a has 0 and c has 2.
  // Delete directives are split off before the sort, so `order` has no influence on their place.
  std::vector<Value> keep, del;
  for (const auto& v : items) {
    auto d = maps && v.is_object() ? v.find(kDirective) : v.end();
    bool is_delete = d != v.end() && *d == "delete";
    (is_delete ? del : keep).push_back(v);
  }
  std::stable_sort(keep.begin(), keep.end(), [&](const Value& a, const Value& b) {
    return Index(order, a, key, maps) < Index(order, b, key, maps);
  });
  Value out = Value::array();
  for (auto& v : keep) out.push_back(std::move(v));
  for (auto& v : del) out.push_back(std::move(v));
  return out;
}

// Server-only items interleaved into the patch's, each list keeping its
// order, placed by the order of the live list where both are in it.
Value MergeSortedSlice(const Value& left, const Value& right, const Value& server_order,
                       const std::string& key, bool maps) {
  Value out = Value::array();
  size_t i = 0, j = 0;
  while (i < left.size() || j < right.size()) {
    if (i >= left.size()) {
      out.push_back(right[j++]);
    } else if (j >= right.size()) {
      out.push_back(left[i++]);
    } else {
      int li = Index(server_order, left[i], key, maps);
      int ri = Index(server_order, right[j], key, maps);
      // The left item goes first only if the live list holds both heads and puts it earlier. With
      // left [b], right [n,a] and live order [a,b], n is new and goes first, then a (0 is before
      // 1), then b.
      if (li >= 0 && ri >= 0 && li < ri) {
        out.push_back(left[i++]);
      } else {
        out.push_back(right[j++]);
      }
    }
  }
  return out;
}

// Server-only items follow the live list and patch items the patch's order. MergeSortedSlice
// compares just the two heads, so both sides must be sorted before it runs.
Value NormalizeElementOrder(const Value& patch, const Value& server_only, const Value& patch_order,
                            const Value& server_order, const std::string& key, bool maps) {
  return MergeSortedSlice(NormalizeSliceOrder(server_only, server_order, key, maps),
                          NormalizeSliceOrder(patch, patch_order, key, maps), server_order, key,
                          maps);
}

// The items of `merged` that `by` names, and the others.
std::pair<Value, Value> Partition(const Value& merged, const Value& by, const std::string& key,
                                  bool maps) {
  Value in = Value::array(), out = Value::array();
  // Membership is decided by key alone, and both halves keep the order of `merged`.
  for (const auto& v : merged) (Index(by, v, key, maps) >= 0 ? in : out).push_back(v);
  return {in, out};
}

Value SortScalars(const Value& list, bool unique) {
  std::vector<Value> v(list.begin(), list.end());
  std::stable_sort(v.begin(), v.end(),
                   [](const Value& a, const Value& b) { return Text(a) < Text(b); });
  Value out = Value::array();
  // Repeats are found by comparing with the last value written, which relies on the sort above.
  for (auto& x : v)
    if (!unique || out.empty() || out.back() != x) out.push_back(std::move(x));
  return out;
}

// Keeps the first occurrence of each value and the order of the list, which SortScalars would
// lose.
Value Dedupe(const Value& list) {
  Value out = Value::array();
  for (const auto& v : list)
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  return out;
}

// --- the patch a client computes

struct DiffOptions {
  // A three-way patch runs the diff twice, once with deletions ignored and once with changes
  // ignored. `retain_keys` concerns the current level only and is set afresh from the schema for
  // each nested field.
  bool ignore_deletions = false;
  bool ignore_changes = false;  // and additions
  bool set_element_order = false;
  bool retain_keys = false;
};

Result<Value> DiffMaps(const Value& original, const Value& modified, const PatchSchema& schema,
                       DiffOptions opt);

void ReplaceIfNotEqual(const std::string& key, const Value& o, const Value& m, Value& patch,
                       const DiffOptions& opt) {
  if (!opt.ignore_changes && o != m) patch[key] = m;
}

struct ListDiff {
  // Lists of objects move their deletions into `add` as `$patch` entries. A scalar cannot carry a
  // directive, so deleted scalars stay in `del` and get a patch field of their own.
  Value add = Value::array(), del = Value::array(), order = Value::array();
};

Result<ListDiff> DiffListsOfMaps(const Value& original, const Value& modified,
                                 const PatchSchema& schema, const std::string& key,
                                 const DiffOptions& opt) {
  // Sorted copies let a single pass pair the elements by key. One element without the merge key
  // fails the whole diff.
  auto sorted = [&](const Value& l) -> Result<std::vector<Value>> {
    std::vector<Value> v;
    for (const auto& e : l) {
      if (!e.is_object() || !e.contains(key)) return NoMergeKey(e, key);
      v.push_back(e);
    }
    std::stable_sort(v.begin(), v.end(),
                     [&](const Value& a, const Value& b) { return Text(a[key]) < Text(b[key]); });
    return v;
  };
  TQ_ASSIGN_OR_RETURN(auto o, sorted(original));
  TQ_ASSIGN_OR_RETURN(auto m, sorted(modified));
  ListDiff d;
  size_t i = 0, j = 0;
  while (i < o.size() || j < m.size()) {
    bool both = i < o.size() && j < m.size();
    // An exhausted side gives "", which could also be a real key; `both` and the size checks tell
    // the two apart.
    std::string ok = i < o.size() ? Text(o[i][key]) : "", mk = j < m.size() ? Text(m[j][key]) : "";
    if (both && ok == mk) {
      TQ_ASSIGN_OR_RETURN(Value p, DiffMaps(o[i], m[j], schema, opt));
      if (!p.empty()) {
        // Equal keys leave no trace in the difference, so the key is put back; without it the
        // apply step could not find the element.
        p[key] = m[j][key];
        d.add.push_back(std::move(p));
      }
      ++i, ++j;
    } else if (i >= o.size() || (both && ok > mk)) {
      if (!opt.ignore_changes) d.add.push_back(m[j]);
      ++j;
    } else {
      // The merge key is all the directive needs: with merge key name, a dropped element b becomes
      // {"$patch":"delete","name":"b"}.
      if (!opt.ignore_deletions) d.del.push_back(Value{{kDirective, "delete"}, {key, o[i][key]}});
      ++i;
    }
  }
  return d;
}

ListDiff DiffListsOfScalars(const Value& original, const Value& modified, const DiffOptions& opt) {
  // Repeats are dropped first, so the walk compares sets: [b,a,a] against [b,c] gives a deletion
  // of a and an addition of c.
  Value o = SortScalars(original, true), m = SortScalars(modified, true);
  ListDiff d;
  size_t i = 0, j = 0;
  while (i < o.size() || j < m.size()) {
    std::string os = i < o.size() ? Text(o[i]) : "", ms = j < m.size() ? Text(m[j]) : "";
    if (i < o.size() && j < m.size() && os == ms) {
      ++i, ++j;
    } else if (j >= m.size() || (i < o.size() && os < ms)) {
      if (!opt.ignore_deletions) d.del.push_back(o[i]);
      ++i;
    } else {
      if (!opt.ignore_changes) d.add.push_back(m[j]);
      ++j;
    }
  }
  d.del = Dedupe(d.del);
  return d;
}

Result<ListDiff> DiffLists(const Value& original, const Value& modified, const PatchSchema& schema,
                           const std::string& key, const DiffOptions& opt) {
  TQ_ASSIGN_OR_RETURN(bool maps, ElementsAreMaps(original, modified));
  if (maps) {
    TQ_ASSIGN_OR_RETURN(ListDiff d, DiffListsOfMaps(original, modified, schema, key, opt));
    // The diff walked the elements in key order; this brings back the order of `modified`.
    d.add = NormalizeSliceOrder(d.add, modified, key, true);
    // Compares just the keys, position by position, so a mere reordering is noticed even when no
    // element changed.
    bool same_order = original.size() == modified.size();
    for (size_t i = 0; same_order && i < modified.size(); ++i)
      same_order = original[i].value(key, Value()) == modified[i].value(key, Value());
    for (auto& x : d.del) d.add.push_back(std::move(x));
    d.del = Value::array();
    // The order is written when this pass found a change in the list: a patched, added or deleted
    // element, or a new order. While changes are ignored, a new order alone does not count.
    if (opt.set_element_order && ((!opt.ignore_changes && (!d.add.empty() || !same_order)) ||
                                  (!opt.ignore_deletions && !d.add.empty()))) {
      for (const auto& v : modified) d.order.push_back(Value{{key, v[key]}});
    }
    return d;
  }
  ListDiff d = DiffListsOfScalars(original, modified, opt);
  d.add = NormalizeSliceOrder(d.add, modified, key, false);
  // For original [a,b] and modified [b,c], the pass that ignores deletions adds c, the pass that
  // ignores changes deletes a, and both write the order [b,c].
  if (opt.set_element_order && ((!opt.ignore_deletions && !d.del.empty()) ||
                                (!opt.ignore_changes && original != modified))) {
    d.order = modified;
  }
  return d;
}

Result<Value> DiffMaps(const Value& original, const Value& modified, const PatchSchema& schema,
                       DiffOptions opt) {
  static const Value kEmpty = Value::object();
  // Anything that is not an object, null included, is diffed as an empty one.
  const Value& o = original.is_object() ? original : kEmpty;
  const Value& m = modified.is_object() ? modified : kEmpty;
  Value patch = Value::object();
  Value retain = Value::array();
  for (auto it = m.begin(); it != m.end(); ++it) {
    const std::string& k = it.key();
    const Value& mv = it.value();
    if (opt.retain_keys && !mv.is_null()) retain.push_back(k);
    auto ov = o.find(k);
    // A new field, or one whose type changed, is sent whole, since there is nothing to merge it
    // with.
    if (ov == o.end() || !SameType(*ov, mv)) {
      if (!opt.ignore_changes) patch[k] = mv;
      continue;
    }
    const FieldPatchMeta& meta = Lookup(schema, k);
    if (mv.is_object()) {
      DiffOptions sub = opt;
      sub.retain_keys = meta.retain_keys;
      TQ_ASSIGN_OR_RETURN(Value p, DiffMaps(*ov, mv, Sub(meta), sub));
      if (!p.empty()) patch[k] = std::move(p);
    } else if (mv.is_array() && meta.merge) {
      DiffOptions sub = opt;
      sub.retain_keys = meta.retain_keys;
      TQ_ASSIGN_OR_RETURN(ListDiff d, DiffLists(*ov, mv, Sub(meta), meta.merge_key, sub));
      if (!d.add.empty()) patch[k] = std::move(d.add);
      if (!d.del.empty()) patch[std::string(kDeletePrefix) + k] = std::move(d.del);
      if (!d.order.empty()) patch[std::string(kSetOrderPrefix) + k] = std::move(d.order);
    } else {
      ReplaceIfNotEqual(k, *ov, mv, patch, opt);
    }
  }
  bool dropped = false;
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (m.contains(it.key())) continue;
    if (!it->is_null()) dropped = true;
    if (!opt.ignore_deletions) patch[it.key()] = nullptr;
  }
  // `dropped` matters in the pass that ignores deletions. Going from {type, rollingUpdate} to the
  // same type alone leaves `patch` empty, yet the list ["type"] must be sent so that rollingUpdate
  // goes away.
  if (!retain.empty() && (!patch.empty() || dropped)) {
    patch[std::string(kRetainKeys)] = SortScalars(retain, false);
  }
  return patch;
}

// --- applying a patch

struct MergeOptions {
  // Both are off when two patches are joined, so delete lists and nulls are kept for later, and
  // both are on when a patch is applied to an object.
  bool merge_parallel_list = false;  // apply the $deleteFromPrimitiveList/ lists
  bool ignore_unmatched_nulls = false;
};

Result<Value> MergeMap(Value original, Value patch, const PatchSchema& schema,
                       const MergeOptions& opt);

Result<Value> MergeSlice(const Value& original, const Value& patch, const PatchSchema& schema,
                         const std::string& key, const MergeOptions& opt, bool is_delete_list) {
  if (original.empty() && patch.empty()) return original;
  TQ_ASSIGN_OR_RETURN(bool maps, ElementsAreMaps(original, patch));
  Value merged;
  Value orig = original;
  Value items = Value::array();
  if (!maps) {
    if (opt.merge_parallel_list && is_delete_list) {
      Value out = Value::array();
      for (const auto& v : original)
        if (std::find(patch.begin(), patch.end(), v) == patch.end()) out.push_back(v);
      return out;
    }
    // Scalars form a union: [a,b] with the patch [b,c] gives [a,b,c] before ordering.
    Value both = original;
    for (const auto& v : patch) both.push_back(v);
    merged = Dedupe(both);
    items = patch;
  } else {
    if (key.empty()) return Error("cannot merge lists without merge key");
    bool replace = false;
    for (const auto& v : patch) {
      auto d = v.find(kDirective);
      if (d == v.end()) {
        items.push_back(v);
      } else if (*d == "delete") {
        // A delete acts on `orig` at once, so the element takes no part in the merge or the
        // ordering below. Naming an element that is absent changes nothing.
        auto mk = v.find(key);
        if (mk == v.end()) return NoMergeKey(v, key);
        Value kept = Value::array();
        for (const auto& e : orig)
          if (!(e.is_object() && e.contains(key) && e[key] == *mk)) kept.push_back(e);
        orig = std::move(kept);
      } else if (*d == "replace") {
        replace = true;
      } else if (*d == "merge") {
        return Error("merging lists cannot yet be specified in the patch");
      } else {
        return Errorf("unknown patch type: {} in map: {}", d->dump(), v.dump());
      }
    }
    // One replace directive anywhere in the list makes the patch's plain items the whole result,
    // and the merge loop has nothing to do. `items` is refilled after it, because Partition would
    // otherwise take all of them for server-only ones.
    if (replace) {
      orig = items;
      items = Value::array();
    }
    merged = orig;
    for (const auto& v : items) {
      auto mk = v.find(key);
      if (mk == v.end()) return NoMergeKey(v, key);
      // The first element with the same key is merged in place, and a key not found is appended;
      // the final position is settled only by the ordering at the end.
      auto found = std::find_if(merged.begin(), merged.end(), [&](const Value& e) {
        return e.is_object() && e.contains(key) && e[key] == *mk;
      });
      if (found != merged.end()) {
        TQ_ASSIGN_OR_RETURN(*found, MergeMap(*found, v, schema, opt));
      } else {
        merged.push_back(v);
      }
    }
    if (replace) items = orig;
  }
  // Elements the patch names take the patch's order and the rest keep the live one: [a,b,c] with
  // the patch [d,a] gives [d,a,b,c].
  auto [in, out] = Partition(merged, items, key, maps);
  return NormalizeElementOrder(in, out, items, orig, key, maps);
}

// `keep` is an output: false tells the parent to leave the value out. The returned null alone
// would not do, as it could be a null from the data.
Value RemoveDirectives(const Value& v, bool& keep) {
  keep = true;
  if (v.is_object()) {
    if (v.contains(kDirective)) {
      keep = false;
      return nullptr;
    }
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool k = true;
      Value x = RemoveDirectives(*it, k);
      if (k) out[it.key()] = std::move(x);
    }
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) {
      bool k = true;
      Value x = RemoveDirectives(e, k);
      if (k) out.push_back(std::move(x));
    }
    return out;
  }
  return v;
}

void DiscardNulls(Value& v) {
  if (v.is_object()) {
    // erase returns the next position, so the loop advances by hand. Only object members are
    // removed; null elements of an array stay.
    for (auto it = v.begin(); it != v.end();) {
      if (it->is_null()) {
        it = v.erase(it);
      } else {
        DiscardNulls(*it);
        ++it;
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) DiscardNulls(e);
  }
}

Result<void> ApplyRetainKeys(Value& original, Value& patch, const MergeOptions& opt) {
  auto it = patch.find(kRetainKeys);
  if (it == patch.end()) return Ok();
  Value keys = *it;
  patch.erase(it);
  std::string name(kRetainKeys);
  // When patches are joined, the list moves into the result to be carried out later. Both were
  // computed from the same modified object, so differing lists mean that they do not belong
  // together.
  if (!opt.merge_parallel_list) {
    if (auto o = original.find(name); o != original.end()) {
      if (*o != keys) return Error("the $retainKeys lists of the two patches differ");
    } else {
      original[name] = keys;
    }
    return Ok();
  }
  if (!keys.is_array()) return Error("invalid patch format of retainKeys");
  std::set<std::string> keep;
  for (const auto& k : keys)
    if (k.is_string()) keep.insert(k.get<std::string>());
  // The patch may set only members the list keeps. Nulls and the two prefixed directives set no
  // member and are exempt.
  for (auto p = patch.begin(); p != patch.end(); ++p) {
    if (p->is_null() || p.key().starts_with(kDeletePrefix) ||
        p.key().starts_with(kSetOrderPrefix)) {
      continue;
    }
    if (!keep.count(p.key())) return Error("invalid patch format of retainKeys");
  }
  // Runs before the patch's fields are merged in, so it prunes what the object held: {type,
  // rollingUpdate} with the list ["type"] leaves {type}.
  for (auto o = original.begin(); o != original.end();) {
    o = keep.count(o.key()) ? std::next(o) : original.erase(o);
  }
  return Ok();
}

// The lists named by $setElementOrder/ directives, merged and put in the
// directive's order (items only the server has keep their places).
Result<void> MergeOrderedLists(Value& original, Value& patch, const PatchSchema& schema,
                               const MergeOptions& opt) {
  // The names are collected first because the loop below erases from `patch`, which could
  // invalidate a running iterator.
  std::vector<std::string> directives;
  for (auto it = patch.begin(); it != patch.end(); ++it)
    if (it.key().starts_with(kSetOrderPrefix)) directives.push_back(it.key());
  for (const auto& d : directives) {
    Value order = patch[d];
    // Joining keeps the directive in the result. If both sides have one, they must be equal, since
    // the result can carry a single order per list.
    if (!opt.merge_parallel_list) {
      if (auto o = original.find(d); o != original.end()) {
        if (*o != order) return Error("invalid patch format of setElementOrder list");
      } else {
        original[d] = order;
      }
    }
    patch.erase(d);
    if (!order.is_array()) return Error("invalid patch format of setElementOrder list");
    std::string key = d.substr(kSetOrderPrefix.size());
    auto ol = original.find(key);
    auto pl = patch.find(key);
    bool have_o = ol != original.end(), have_p = pl != patch.end();
    if ((have_o && !ol->is_array()) || (have_p && !pl->is_array()))
      return Errorf("the field {} is not a list", key);
    if (!have_o && !have_p) continue;
    const FieldPatchMeta& meta = Lookup(schema, key);
    Value olist = have_o ? *ol : Value::array(), plist = have_p ? *pl : Value::array();
    Value merged;
    // Without a list in the patch, the directive merely reorders what the object has.
    if (!have_p) {
      merged = olist;
    } else if (!have_o) {
      // The value passed is an array, so `keep` stays true here. Entries marked with `$patch` have
      // no list to act on and are dropped.
      bool keep = true;
      merged = RemoveDirectives(plist, keep);
    } else if (meta.merge) {
      TQ_ASSIGN_OR_RETURN(merged, MergeSlice(olist, plist, Sub(meta), meta.merge_key, opt, false));
    } else {
      merged = plist;
    }
    TQ_ASSIGN_OR_RETURN(bool maps, ElementsAreMaps(olist, plist));
    // The directive decides the order, not the patch's list. With order [b,a] and live list
    // [a,x,b], x is server-only and stands before b in the live list, so the result is [x,b,a].
    auto [in, out] = Partition(merged, order, meta.merge_key, maps);
    original[key] = NormalizeElementOrder(in, out, order, olist, meta.merge_key, maps);
    // Takes the list out of the patch, or the loop in MergeMap would merge it a second time.
    patch.erase(key);
  }
  return Ok();
}

Result<Value> MergeMap(Value original, Value patch, const PatchSchema& schema,
                       const MergeOptions& opt) {
  // A `$patch` at this level overrules both sides: replace returns the rest of the patch without
  // the original, and delete returns an empty object rather than removing the field.
  if (auto d = patch.find(kDirective); d != patch.end()) {
    if (*d == "replace") {
      patch.erase(d);
      return patch;
    }
    if (*d == "delete") return Value::object();
    return Errorf("unknown patch type: {} in map: {}", d->dump(), patch.dump());
  }
  if (!original.is_object()) original = Value::object();
  // Pruning comes first, then the ordered lists. Both steps take their directives out of `patch`,
  // so the loop below sees just fields and delete lists.
  TQ_TRY(ApplyRetainKeys(original, patch, opt));
  TQ_TRY(MergeOrderedLists(original, patch, schema, opt));
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    std::string k = it.key();
    Value pv = it.value();
    bool is_delete_list = false;
    if (k.starts_with(kDeletePrefix)) {
      if (!opt.merge_parallel_list) {
        original[k] = pv;
        continue;
      }
      k = k.substr(kDeletePrefix.size());
      is_delete_list = true;
    }
    // When a patch is applied, a null only removes the field. When patches are joined, control
    // falls through and the null is stored again, so that the deletion survives in the combined
    // patch.
    if (pv.is_null()) {
      original.erase(k);
      if (opt.ignore_unmatched_nulls) continue;
    }
    auto ov = original.find(k);
    if (ov == original.end() || !SameType(*ov, pv)) {
      // A delete list without a matching list has nothing to remove, and storing it would turn the
      // deleted values into the field's content.
      if (!is_delete_list) {
        if (opt.ignore_unmatched_nulls) DiscardNulls(pv);
        original[k] = std::move(pv);
      }
      continue;
    }
    const FieldPatchMeta& meta = Lookup(schema, k);
    if (pv.is_object()) {
      TQ_ASSIGN_OR_RETURN(*ov, MergeMap(*ov, std::move(pv), Sub(meta), opt));
    } else if (pv.is_array() && meta.merge) {
      TQ_ASSIGN_OR_RETURN(*ov, MergeSlice(*ov, pv, Sub(meta), meta.merge_key, opt, is_delete_list));
    } else {
      *ov = std::move(pv);
    }
  }
  return original;
}

}  // namespace

// The group is the part before the slash: apps/v1 gives apps, and plain v1 gives the empty core
// group. A null result means the group is not built in and no merge keys are known for it; other
// results stay valid for the life of the process.
const PatchSchema* BuiltinPatchSchema(std::string_view api_version, std::string_view kind) {
  std::string_view group;
  if (auto slash = api_version.find('/'); slash != std::string_view::npos)
    group = api_version.substr(0, slash);
  static const std::set<std::string_view> kGroups = {"",
                                                     "admissionregistration.k8s.io",
                                                     "apps",
                                                     "authentication.k8s.io",
                                                     "authorization.k8s.io",
                                                     "autoscaling",
                                                     "batch",
                                                     "certificates.k8s.io",
                                                     "coordination.k8s.io",
                                                     "discovery.k8s.io",
                                                     "events.k8s.io",
                                                     "flowcontrol.apiserver.k8s.io",
                                                     "networking.k8s.io",
                                                     "node.k8s.io",
                                                     "policy",
                                                     "rbac.authorization.k8s.io",
                                                     "resource.k8s.io",
                                                     "scheduling.k8s.io",
                                                     "storage.k8s.io"};
  if (!kGroups.count(group)) return nullptr;
  const Schemas& s = BuiltinSchemas();
  if (kind == "Pod") return &s.pod;
  if (kind == "Deployment") return &s.deployment;
  if (kind == "ReplicaSet" || kind == "StatefulSet" || kind == "DaemonSet" || kind == "Job" ||
      kind == "ReplicationController") {
    return &s.workload;
  }
  if (kind == "CronJob") return &s.cron_job;
  if (kind == "Service") return &s.service;
  if (kind == "ServiceAccount") return &s.service_account;
  if (kind == "PodTemplate") return &s.pod_template_kind;
  // Any other kind of a built-in group still gets the metadata rules, so its finalizers and
  // ownerReferences are merged.
  return &s.top;
}

Result<json::Value> CreateThreeWayStrategicMergePatch(const json::Value& original,
                                                      const json::Value& modified,
                                                      const json::Value& current,
                                                      const PatchSchema& schema) {
  // The live object is compared with deletions ignored, so fields that only the server has are
  // left alone. What to delete comes from the second diff, against `original`.
  DiffOptions delta_opt;
  delta_opt.ignore_deletions = true;
  delta_opt.set_element_order = true;
  TQ_ASSIGN_OR_RETURN(Value delta, DiffMaps(current, modified, schema, delta_opt));
  DiffOptions deletions_opt;
  deletions_opt.ignore_changes = true;
  deletions_opt.set_element_order = true;
  TQ_ASSIGN_OR_RETURN(Value deletions, DiffMaps(original, modified, schema, deletions_opt));
  // For original {a:1,b:2}, modified {a:3} and current {a:1,b:2,c:9}, `delta` is {a:3} and
  // `deletions` is {b:null}. Joined they give {a:3,b:null}, which leaves c untouched.
  return MergeMap(std::move(deletions), std::move(delta), schema, MergeOptions{});
}

Result<json::Value> StrategicMergePatch(const json::Value& object, const json::Value& patch,
                                        const PatchSchema& schema) {
  if (!patch.is_object()) return Error("the strategic merge patch is not a JSON object");
  MergeOptions opt;
  opt.merge_parallel_list = true;
  opt.ignore_unmatched_nulls = true;
  // MergeMap takes both values by copy, so the caller's object and patch stay unchanged, also when
  // an error is returned.
  return MergeMap(object, patch, schema, opt);
}

}  // namespace tq::kube
