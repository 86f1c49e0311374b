/*
 * Turns a chart's defaults and the user's values into the object templates are rendered with.
 * Values are laid over defaults from the top chart down: a chart's own defaults fill the gaps
 * first, then each sub-chart gets its own table, receives the parent's globals and is handled the
 * same way. ProcessDependencies works on the chart itself, renaming and dropping sub-charts and
 * then folding imported tables into the defaults, so it has to run before ToRenderValues for
 * conditions, tags and aliases to count. The `merge` flag passed down through the helpers decides
 * whether a null deletes a default at once or is kept for a later pass to act on.
 */
#include "lib/helm/values.h"

#include <set>

#include "lib/base/semver.h"
#include "lib/base/strings.h"
#include "lib/helm/internal.h"
#include "lib/helm/schema.h"
#include "lib/yaml/yaml.h"

namespace tq::helm {

using namespace ::tq::strings;  // NOLINT

// Declared ahead because Coalesce needs it for its error text before the definition at the end.
std::string GoTypeText(const json::Value& v);

namespace {

using json::Value;

bool IsTable(const Value& v) { return v.is_object(); }

// Tables of `src` under `dst`; `dst` wins. With `merge` off, a null in
// `dst` deletes the key.
void CoalesceTables(Value& dst, const Value& src, bool merge) {
  if (!src.is_object() || !dst.is_object()) return;
  // Works on a copy so that the nulls of `dst` can be planted in it. The second loop then also
  // meets null keys that `src` lacks, and it can erase from `dst` without disturbing its own
  // iteration. With `merge` off, {a: null, b: 1} over {a: 5, c: 2} gives {b: 1, c: 2}; with it on,
  // a stays null.
  Value s = src;
  for (auto it = dst.begin(); it != dst.end(); ++it) {
    if (it->is_null()) s[it.key()] = nullptr;
  }
  for (auto it = s.begin(); it != s.end(); ++it) {
    auto dv = dst.find(it.key());
    if (dv != dst.end() && !merge && dv->is_null()) {
      dst.erase(dv);
    } else if (dv == dst.end()) {
      dst[it.key()] = it.value();
    } else if (IsTable(it.value())) {
      // When only one side is a table, the value in `dst` stays as it is.
      if (IsTable(*dv)) CoalesceTables(*dv, it.value(), merge);
    }
  }
}

bool IsSubchart(const Chart& c, const std::string& key) {
  for (const auto& s : c.subcharts)
    if (s->name == key) return true;
  return false;
}

// Lays `v` over this chart's own defaults. Unlike CoalesceTables, it walks only the keys the chart
// has defaults for, so a top-level null in `v` without a matching default stays.
void CoalesceChartValues(const Chart& c, Value& v, bool merge) {
  for (auto it = c.values.begin(); it != c.values.end(); ++it) {
    auto have = v.find(it.key());
    if (have == v.end()) {
      v[it.key()] = it.value();
      continue;
    }
    if (have->is_null() && !merge) {
      v.erase(have);
    } else if (have->is_object() && it.value().is_object()) {
      // Nulls inside a sub-chart's table must outlive this step, because the sub-chart's own
      // defaults come later. With user values {db: {port: null}}, a parent default of 1 and a
      // sub-chart default of 2, dropping the null here would let the 2 come back; kept, it deletes
      // that default when Coalesce reaches db.
      CoalesceTables(*have, it.value(), merge || IsSubchart(c, it.key()));
    }
  }
}

// Hands the `global` table of `src` (the parent) down to `dest` (the sub-chart's table). Here the
// parent wins, both for plain values and inside tables present on both sides. A `global` that is
// not a table on either side leaves `dest` unchanged; otherwise `dest` ends up with a `global`
// table, even an empty one.
void CoalesceGlobals(Value& dest, const Value& src) {
  Value dg = Value::object();
  if (auto d = dest.find("global"); d != dest.end()) {
    if (!d->is_object()) return;
    dg = *d;
  }
  Value sg = Value::object();
  if (auto s = src.find("global"); s != src.end()) {
    if (!s->is_object()) return;
    sg = *s;
  }
  for (auto it = sg.begin(); it != sg.end(); ++it) {
    if (IsTable(it.value())) {
      Value vv = it.value();
      auto d = dg.find(it.key());
      if (d == dg.end()) {
        dg[it.key()] = vv;
      } else if (d->is_object()) {
        // The roles are swapped: the parent's copy is the destination, so its keys win and the
        // sub-chart's only fill gaps. If the sub-chart holds a plain value where the parent has a
        // table, neither branch runs and the plain value stays.
        CoalesceTables(vv, *d, true);
        dg[it.key()] = vv;
      }
    } else if (auto d = dg.find(it.key()); d != dg.end() && IsTable(*d)) {
      // a table is not replaced by a value
    } else {
      dg[it.key()] = it.value();
    }
  }
  dest["global"] = std::move(dg);
}

// Fills `dest` in place, so after an error it may be partly coalesced.
Result<void> Coalesce(const Chart& c, Value& dest, bool merge) {
  CoalesceChartValues(c, dest, merge);
  for (const auto& sub : c.subcharts) {
    auto it = dest.find(sub->name);
    if (it == dest.end()) {
      dest[sub->name] = Value::object();
    } else if (!it->is_object()) {
      return Errorf("type mismatch on {}: %!t({})", sub->name, GoTypeText(*it));
    }
    // Looked up again, since the entry may have just been created.
    Value& dv = dest[sub->name];
    // Globals go down before the recursion, so the sub-chart's own global defaults only fill gaps,
    // and its sub-charts in turn receive the globals of every level above.
    CoalesceGlobals(dv, dest);
    TQ_TRY(Coalesce(*sub, dv, merge));
  }
  return Ok();
}

// A value at a dotted path of tables ("a.b.c"), or nullptr.
const Value* PathValue(const Value& v, const std::string& path) {
  const Value* cur = &v;
  auto parts = Split(path, ".");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(parts[i]);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// Whether a sub-chart's version satisfies a dependency's range; a range
// or version that does not read never does.
bool CompatibleRange(const std::string& range, const std::string& version) {
  auto constraints = semver::Constraints::Parse(range);
  if (!constraints) return false;
  auto v = semver::Parse(version);
  return v && constraints->Check(*v);
}

// `top` keeps the shape of the root chart's values at each depth, and `path` is the prefix that
// leads to this chart's table: empty for the root, "web." for its sub-chart web. Conditions are
// looked up under that prefix, tags at the root.
Result<void> ProcessEnabled(Chart& c, const Value& top, const std::string& path) {
  // The walk ends at a chart without dependencies: its sub-charts are not visited, so their own
  // conditions and tags have no effect.
  if (c.dependencies.empty()) return Ok();
  // Sub-charts no dependency names within its range are kept as they are;
  // each dependency takes the first sub-chart of its name and range (a copy
  // renamed to the alias when it has one).
  std::vector<std::shared_ptr<Chart>> kept;
  for (const auto& s : c.subcharts) {
    bool named = false;
    for (const auto& req : c.dependencies)
      named = named || (s->name == req.name && CompatibleRange(req.version, s->version));
    if (!named) kept.push_back(s);
  }
  for (auto& req : c.dependencies) {
    for (const auto& s : c.subcharts) {
      if (s->name != req.name || !CompatibleRange(req.version, s->version)) continue;
      if (req.alias.empty()) {
        kept.push_back(s);
      } else {
        // A clone per alias lets several dependencies use the same sub-chart under different names
        // without renaming each other's.
        auto copy = s->Clone();
        copy->name = req.alias;
        copy->metadata["name"] = req.alias;
        copy->parent = &c;
        kept.push_back(copy);
      }
      break;
    }
    // Done only after the search above, which needs the original name. From here on the dependency
    // and its sub-chart are matched by the alias, in values, conditions and imports alike.
    if (!req.alias.empty()) req.name = req.alias;
    req.enabled = true;
  }
  c.subcharts = kept;
  Chart probe = c;
  Value cvals = top;
  // Coalesced after the renaming, so aliased sub-charts read the table of their alias, and before
  // anything is dropped, so a condition or tag can also be set by a chart's defaults.
  TQ_TRY(Coalesce(probe, cvals, false));
  // Tags: disabled when a tag is false and none is true.
  if (auto tags = cvals.find("tags"); tags != cvals.end() && tags->is_object()) {
    for (auto& req : c.dependencies) {
      bool has_true = false, has_false = false;
      for (const auto& t : req.tags) {
        auto it = tags->find(t);
        if (it != tags->end() && it->is_boolean()) (it->get<bool>() ? has_true : has_false) = true;
      }
      // With tags {front: true, back: false}, a dependency tagged with both stays and one tagged
      // only back goes. Tags that are missing or not boolean count for neither side, which leaves
      // the dependency enabled.
      req.enabled = has_true || !has_false;
    }
  }
  // Conditions: the first path holding a boolean decides.
  for (auto& req : c.dependencies) {
    for (const auto& cond : Split(std::string(TrimSpace(req.condition)), ",")) {
      if (cond.empty()) continue;
      const Value* v = PathValue(cvals, path + cond);
      if (v != nullptr && v->is_boolean()) {
        // Runs after the tags and overrides them: a true condition brings back a dependency its
        // tags disabled. If no path holds a boolean, the tags' answer stands.
        req.enabled = v->get<bool>();
        break;
      }
    }
  }
  std::set<std::string> disabled;
  for (const auto& req : c.dependencies)
    if (!req.enabled) disabled.insert(req.name);
  // Goes by name rather than by entry: if two dependencies share a name and one is disabled, both
  // are dropped, along with the sub-charts of that name.
  std::erase_if(c.dependencies, [&](const Dependency& d) { return disabled.count(d.name) > 0; });
  std::vector<std::shared_ptr<Chart>> enabled;
  for (const auto& s : c.subcharts)
    if (!disabled.count(s->name)) enabled.push_back(s);
  c.subcharts = enabled;
  for (const auto& s : c.subcharts) {
    // The sub-charts are changed through shared pointers, so other holders of them see the change.
    // Their parent is the address of `c`, which must therefore stay in place while they refer to
    // it.
    s->parent = &c;
    TQ_TRY(ProcessEnabled(*s, cvals, path + s->name + "."));
  }
  return Ok();
}

// A table at a dotted path, or nullptr when a step is missing or no table.
const Value* TableAt(const Value& v, const std::string& path) {
  const Value* t = PathValue(v, path);
  return t != nullptr && t->is_object() ? t : nullptr;
}

// The chart's defaults become its values merged with those of its
// sub-charts, under the tables its dependencies import (the chart's own
// values win; the first import wins over later ones). Sub-charts first.
Result<void> ImportValues(Chart& c) {
  // Sub-charts finish first so that a table one of them imported is already among its defaults and
  // can be imported again from here. The user's values play no part; only defaults are imported.
  for (const auto& s : c.subcharts) TQ_TRY(ImportValues(*s));
  if (c.dependencies.empty()) return Ok();
  Value cvals = c.values;
  // Nulls are kept in the new defaults, because deleting is left to the final CoalesceValues.
  TQ_TRY(Coalesce(c, cvals, true));
  Value imported = Value::object();
  for (auto& req : c.dependencies) {
    Value done = nullptr;
    if (req.import_values.is_array()) {
      for (const auto& iv : req.import_values) {
        std::string child, parent;
        if (iv.is_object()) {
          child = json::StringAt(iv, "child");
          parent = json::StringAt(iv, "parent");
        } else if (iv.is_string()) {
          // The short form names a table under the sub-chart's `exports` and places its contents
          // at the top of this chart's values: "data" reads exports.data.
          child = "exports." + iv.get<std::string>();
          parent = ".";
        } else {
          continue;
        }
        if (done.is_null()) done = Value::array();
        done.push_back(Value{{"child", child}, {"parent", parent}});
        const Value* table = TableAt(cvals, req.name + "." + child);
        if (table == nullptr) continue;  // the tool only warns
        Value at = *table;
        if (parent != ".") {
          auto parts = Split(parent, ".");
          // Wraps the table from the innermost step outwards: for parent "a.b", {k: 1} becomes {b:
          // {k: 1}} and then {a: {b: {k: 1}}}.
          for (auto it = parts.rbegin(); it != parts.rend(); ++it) at = Value{{*it, std::move(at)}};
        }
        CoalesceTables(imported, at, true);
      }
    }
    // The list is rewritten in the child and parent form, including entries whose table was not
    // found; it is null when no entry was usable.
    req.import_values = std::move(done);
  }
  CoalesceTables(cvals, imported, true);
  c.values = std::move(cvals);
  return Ok();
}

}  // namespace

Result<json::Value> ReadValues(std::string_view text) {
  auto v = yaml::ToValue(text);
  if (!v) return Error("error unmarshaling values: " + v.error().Text());
  // A document that is just null means no values, not an error.
  if (v->is_null()) return Value::object();
  if (!v->is_object()) return Error("error unmarshaling values: not a map");
  return internal::GoNumbers(std::move(*v));
}

json::Value MergeValues(const json::Value& base, const json::Value& over) {
  Value out = base.is_object() ? base : Value::object();
  if (!over.is_object()) return out;
  for (auto it = over.begin(); it != over.end(); ++it) {
    auto have = out.find(it.key());
    if (it->is_object() && have != out.end() && have->is_object()) {
      *have = MergeValues(*have, *it);
    } else {
      // A null in `over` is stored, not applied, so it can still delete a chart default when the
      // merged values reach CoalesceValues. For example, {a: {x: 1, y: 2}} with {a: {x: null}}
      // over it gives {a: {x: null, y: 2}}.
      out[it.key()] = *it;
    }
  }
  return out;
}

Result<json::Value> CoalesceValues(const Chart& chart, const json::Value& values) {
  Value dest = values.is_object() ? values : Value::object();
  TQ_TRY(Coalesce(chart, dest, false));
  return dest;
}

Result<void> ProcessDependencies(Chart& chart, const json::Value& values) {
  for (const auto& req : chart.dependencies) {
    bool found = false;
    // Only the name is checked, before anything is changed. A sub-chart whose version is out of
    // range passes, and ProcessEnabled then keeps it under its own name, without the alias.
    for (const auto& s : chart.subcharts) found = found || s->name == req.name;
    if (!found) {
      return Errorf("found in Chart.yaml, but missing in charts/ directory: {}", req.name);
    }
  }
  // Has to come before the imports, which look tables up by alias and must not draw on disabled
  // sub-charts. If this step fails, `chart` may already be partly changed.
  TQ_TRY(ProcessEnabled(chart, values.is_object() ? values : Value::object(), ""));
  return ImportValues(chart);
}

Capabilities DefaultCapabilities() {
  // The Kubernetes and Helm versions keep the defaults of the struct; only the API list is filled
  // in.
  Capabilities c;
  c.api_versions = {"v1",
                    "admissionregistration.k8s.io/v1",
                    "apiextensions.k8s.io/v1",
                    "apiregistration.k8s.io/v1",
                    "apps/v1",
                    "authentication.k8s.io/v1",
                    "authorization.k8s.io/v1",
                    "autoscaling/v1",
                    "autoscaling/v2",
                    "batch/v1",
                    "certificates.k8s.io/v1",
                    "coordination.k8s.io/v1",
                    "discovery.k8s.io/v1",
                    "events.k8s.io/v1",
                    "flowcontrol.apiserver.k8s.io/v1",
                    "networking.k8s.io/v1",
                    "node.k8s.io/v1",
                    "policy/v1",
                    "rbac.authorization.k8s.io/v1",
                    "scheduling.k8s.io/v1",
                    "storage.k8s.io/v1"};
  return c;
}

json::Value ChartObject(const Chart& chart) {
  const Value& m = chart.metadata;
  auto str = [&](const char* k) {
    // A missing or non-string field becomes an empty string, while `any` below passes the value
    // through in whatever type it has and gives null when it is missing.
    auto it = m.find(k);
    return it != m.end() && it->is_string() ? *it : Value("");
  };
  auto any = [&](const char* k) {
    auto it = m.find(k);
    return it != m.end() ? *it : Value(nullptr);
  };
  Value o = Value::object();
  o["Name"] = chart.name;
  o["Home"] = str("home");
  o["Sources"] = any("sources");
  o["Version"] = chart.version;
  o["Description"] = str("description");
  o["Keywords"] = any("keywords");
  Value maint = nullptr;
  if (auto ms = m.find("maintainers"); ms != m.end() && ms->is_array()) {
    maint = Value::array();
    for (const auto& x : *ms) {
      Value e = Value::object();
      e["Name"] = x.value("name", "");
      e["Email"] = x.value("email", "");
      e["URL"] = x.value("url", "");
      maint.push_back(std::move(e));
    }
  }
  o["Maintainers"] = maint;
  o["Icon"] = str("icon");
  o["APIVersion"] = chart.api_version;
  o["Condition"] = str("condition");
  o["Tags"] = str("tags");
  o["AppVersion"] = chart.app_version;
  o["Deprecated"] = m.value("deprecated", false);
  o["Annotations"] = any("annotations");
  o["KubeVersion"] = str("kubeVersion");
  // Null rather than an empty list when there are none. Once ProcessDependencies has run, the
  // entries carry their aliases as names and the disabled ones are gone.
  Value deps = nullptr;
  if (!chart.dependencies.empty()) {
    deps = Value::array();
    for (const auto& d : chart.dependencies) {
      deps.push_back(Value{{"Name", d.name},
                           {"Version", d.version},
                           {"Repository", d.repository},
                           {"Condition", d.condition},
                           {"Tags", d.tags},
                           {"Enabled", d.enabled},
                           {"ImportValues", d.import_values},
                           {"Alias", d.alias}});
    }
  }
  o["Dependencies"] = deps;
  o["Type"] = chart.type;
  o["IsRoot"] = chart.IsRoot();
  return o;
}

// Does not apply the dependency rules itself: every sub-chart still attached to `chart`
// contributes its defaults to the values.
Result<json::Value> ToRenderValues(const Chart& chart, const json::Value& values,
                                   const ReleaseOptions& options, const Capabilities& caps) {
  Value top = Value::object();
  top["Chart"] = ChartObject(chart);
  std::string minor, major;
  {
    std::string v = caps.kube_version;
    // "v1.32.0" gives major "1" and minor "32", both as strings; a version without a dot leaves
    // minor empty. The full version shown to templates keeps its leading v.
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    auto parts = Split(v, ".");
    if (!parts.empty()) major = parts[0];
    if (parts.size() > 1) minor = parts[1];
  }
  top["Capabilities"] = Value{{"KubeVersion",
                               {{"Version", caps.kube_version},
                                {"Major", major},
                                {"Minor", minor},
                                {"GitVersion", caps.kube_version}}},
                              {"APIVersions", caps.api_versions},
                              {"HelmVersion",
                               {{"Version", caps.helm_version},
                                {"GitCommit", ""},
                                {"GitTreeState", "clean"},
                                {"GoVersion", ""}}}};
  top["Release"] = Value{{"Name", options.name},
                         {"Namespace", options.namespace_},
                         {"IsUpgrade", options.is_upgrade},
                         {"IsInstall", options.is_install},
                         {"Revision", options.revision},
                         {"Service", "Helm"}};
  TQ_ASSIGN_OR_RETURN(top["Values"], CoalesceValues(chart, values));
  // Checked after coalescing, so the schema sees the defaults too and a required value may come
  // from the chart rather than the user.
  TQ_TRY(ValidateAgainstSchema(chart, top["Values"]));
  return top;
}

// Supplies the text inside the parentheses of Coalesce's mismatch error: the string "on" where
// sub-chart db expects a table reads "type mismatch on db: %!t(string=on)".
std::string GoTypeText(const Value& v) {
  if (v.is_string()) return "string=" + v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.is_number() ? "float64=" + internal::NumberText(v) : "[]interface {}=" + v.dump();
}

}  // namespace tq::helm
