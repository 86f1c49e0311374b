#include "lib/template/sprig.h"

#include "lib/template/sprig_internal.h"

namespace tq::tmpl {

FuncMap SprigFuncs() {
  FuncMap m;
  const sprig::Registry add(m);
  sprig::AddDateFuncs(add);
  sprig::AddStringFuncs(add);
  sprig::AddNumberFuncs(add);
  sprig::AddDefaultFuncs(add);
  sprig::AddEncodingFuncs(add);
  sprig::AddListFuncs(add);
  sprig::AddDictFuncs(add);
  sprig::AddSemverFuncs(add);
  sprig::AddRegexFuncs(add);
  sprig::AddCryptoFuncs(add);
  sprig::AddSecretFuncs(add);
  return m;
}

}  // namespace tq::tmpl
