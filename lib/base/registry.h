// Values by name, filled by explicit registration calls from start-up: a
// static initialiser would be dropped with its static library, and would
// cost every start. A name registered twice stops the program with the
// registry's own text; a lookup of a name nobody registered gives the
// registry's own error. Lookups run concurrently; a value found stays in
// place (nothing is ever removed but by ResetForTesting), so callers use
// it outside the lock.
//
//   Registry<Factory>& Factories() {
//     static auto* r = new Registry<Factory>({
//         .duplicate = [](std::string_view n) { return fmt::format("widget {} twice", n); },
//         .unknown = [](std::string_view n) { return Error("no such widget"); }});
//     return *r;  // never destroyed: used until exit
//   }
#pragma once

#include <cassert>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/log.h"
#include "lib/base/result.h"

namespace tq {

template <class T>
class Registry {
 public:
  struct Texts {
    // The message a second registration of `name` stops the program with.
    std::string (*duplicate)(std::string_view name) = nullptr;
    // The error Get gives for a name nobody registered; null where the
    // registry's callers look up with Find alone.
    Error (*unknown)(std::string_view name) = nullptr;
  };

  explicit Registry(Texts texts) : texts_(texts) { assert(texts_.duplicate != nullptr); }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds `value` under `name`; a name already there stops the program.
  void Register(std::string name, T value) {
    {
      std::unique_lock lock(mu_);
      if (!entries_.contains(name)) {
        entries_.emplace(std::move(name), std::move(value));
        return;
      }
    }
    BaseLogger().Fatalf("{}", texts_.duplicate(name));
  }

  // The value registered under exactly `name`, or null.
  const T* Find(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // As Find, with the registry's unknown-name error instead of null.
  Result<const T*> Get(std::string_view name) const {
    if (const T* value = Find(name)) return value;
    assert(texts_.unknown != nullptr);
    return texts_.unknown(name);
  }

  // For tests that register afresh: forgets every name. Values found
  // before are gone with it.
  void ResetForTesting() {
    std::unique_lock lock(mu_);
    entries_.clear();
  }

 private:
  const Texts texts_;
  mutable std::shared_mutex mu_;
  std::map<std::string, T, std::less<>> entries_;
};

}  // namespace tq
