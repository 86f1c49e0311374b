// Sprig's functions on semantic versions.
#include "lib/base/semver.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

Value SemverValue(const semver::Version& v) {
  Value out = Value::object();
  out["Major"] = v.major;
  out["Minor"] = v.minor;
  out["Patch"] = v.patch;
  out["Prerelease"] = v.prerelease;
  out["Metadata"] = v.metadata;
  out["Original"] = v.original;
  return out;
}

}  // namespace

void AddSemverFuncs(const Registry& add) {
  // Semantic versions.
  add("semver", "s", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(semver::Version v, semver::Parse(Str(a[0])));
    return SemverValue(v);
  });
  add("semverCompare", "ss", [](Args& a) -> Result<Value> {
    // As Sprig: the constraint is read first, then the version.
    TQ_ASSIGN_OR_RETURN(auto c, semver::Constraints::Parse(Str(a[0])));
    TQ_ASSIGN_OR_RETURN(semver::Version v, semver::Parse(Str(a[1])));
    return c.Check(v);
  });
}

}  // namespace tq::tmpl::sprig
