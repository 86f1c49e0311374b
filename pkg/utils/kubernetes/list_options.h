// The options of a list call. Kubernetes options change the request
// (namespace, label selector); the platform's own options (`ListOption`)
// also name an owner or add predicates that every listed object must pass,
// gathered by ResolveListOptions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/kube/client.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::utils::kubernetes {

// Keeps an object in a list when it answers true.
using ListFilter = std::function<bool(const apis::core::v1alpha1::Object&)>;

// The platform's list options.
struct ListOptions {
  std::string object_owner;  // the owner whose objects are wanted
  std::vector<ListFilter> filters;
};

// An option of a list call.
class ListCallOption {
 public:
  virtual ~ListCallOption() = default;
  // Changes the request: its namespace and Kubernetes options.
  virtual void ApplyToList(std::string& /*ns*/, kube::ListOptions& /*options*/) const {}
};

// An option that is also one of the platform's.
class ListOption {
 public:
  virtual ~ListOption() = default;
  virtual void ApplyToListOptions(ListOptions& options) const = 0;
};

using ListCallOptions = std::vector<const ListCallOption*>;

// New ListOptions with every given option that is a ListOption applied,
// in order; the others are ignored.
ListOptions ResolveListOptions(const ListCallOptions& options);

// Lists one namespace.
struct InNamespace : ListCallOption {
  explicit InNamespace(std::string n) : ns(std::move(n)) {}
  void ApplyToList(std::string& n, kube::ListOptions&) const override { n = ns; }
  std::string ns;
};

// A label selector ("a=b,c in (d)").
struct MatchingLabelSelector : ListCallOption {
  explicit MatchingLabelSelector(std::string s) : selector(std::move(s)) {}
  void ApplyToList(std::string&, kube::ListOptions& o) const override {
    o.label_selector = selector;
  }
  std::string selector;
};

// The owner whose objects are wanted.
struct WithObjectOwner : ListCallOption, ListOption {
  explicit WithObjectOwner(std::string o) : owner(std::move(o)) {}
  void ApplyToListOptions(ListOptions& o) const override { o.object_owner = owner; }
  std::string owner;
};

// Predicates added after those already given.
struct WithFilters : ListCallOption, ListOption {
  explicit WithFilters(std::vector<ListFilter> f) : filters(std::move(f)) {}
  void ApplyToListOptions(ListOptions& o) const override {
    o.filters.insert(o.filters.end(), filters.begin(), filters.end());
  }
  std::vector<ListFilter> filters;
};

}  // namespace tq::utils::kubernetes
