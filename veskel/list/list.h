// The model of a pick list: a page of items at a time, a cursor, and a
// search that narrows the items shown. Items keep their identity (their
// place among all items), so a match can be found again among them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/template/value.h"

namespace tq::veskel::list {

inline constexpr std::int64_t NotFound = -1;

// Whether the item at `index` among all items matches the search text.
using Searcher = std::function<bool(std::string_view input, std::int64_t index)>;

class List {
 public:
  // Fails with "list size %d must be greater than 0" and "items %v is not a
  // slice".
  static Result<List> New(const tmpl::Value& items, std::int64_t size);

  Searcher searcher;  // absent: the list cannot be searched

  void Search(std::string_view term);
  void CancelSearch();
  void Next();
  void Prev();
  void PageUp();
  void PageDown();
  bool CanPageUp() const;
  bool CanPageDown() const;
  // The visible page and the cursor's place in it (NotFound when off it).
  std::pair<std::vector<const tmpl::Value*>, std::int64_t> Items() const;
  // The cursor's item among all items, NotFound when none.
  std::int64_t Index() const;
  void SetCursor(std::int64_t i);
  void SetStart(std::int64_t i);
  std::int64_t Start() const { return start_; }
  std::int64_t Cursor() const { return cursor_; }
  std::int64_t Size() const { return size_; }

 private:
  std::shared_ptr<const std::vector<tmpl::Value>> items_;
  std::vector<std::int64_t> scope_;  // indices into items_
  std::int64_t cursor_ = 0;
  std::int64_t size_ = 1;
  std::int64_t start_ = 0;
};

}  // namespace tq::veskel::list
