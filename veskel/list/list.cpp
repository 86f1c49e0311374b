/*
 * Keeps a window of size_ rows over scope_, which holds the indices of the items now on offer.
 * Search and CancelSearch rebuild scope_ and go back to the top; the moving methods change cursor_
 * and start_, both positions in scope_, and Items and Index translate them back to items. The
 * items themselves are never changed, so copies of a List share them.
 */
#include "veskel/list/list.h"

#include <algorithm>

#include "lib/template/gofmt.h"

namespace tq::veskel::list {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

Result<List> List::New(const tmpl::Value& items, std::int64_t size) {
  if (size < 1) return Errorf("list size {} must be greater than 0", size);
  if (!items.is_array()) return Errorf("items {} is not a slice", tmpl::FormatValue(items));
  List l;
  l.items_ = std::make_shared<const std::vector<tmpl::Value>>(items.begin(), items.end());
  l.scope_.resize(l.items_->size());
  for (std::size_t i = 0; i < l.scope_.size(); ++i) l.scope_[i] = static_cast<std::int64_t>(i);
  l.size_ = size;
  return l;
}

void List::Search(std::string_view term) {
  term = TrimBlanks(term);
  cursor_ = 0;
  start_ = 0;
  scope_.clear();
  for (std::size_t i = 0; i < items_->size(); ++i) {
    auto idx = static_cast<std::int64_t>(i);
    // The searcher gets the place among all items, not in the page. Without a searcher nothing
    // matches and the scope stays empty.
    if (searcher && searcher(term, idx)) scope_.push_back(idx);
  }
}

void List::CancelSearch() {
  cursor_ = 0;
  start_ = 0;
  scope_.resize(items_->size());
  for (std::size_t i = 0; i < scope_.size(); ++i) scope_[i] = static_cast<std::int64_t>(i);
}

void List::Next() {
  auto max = static_cast<std::int64_t>(scope_.size()) - 1;
  if (cursor_ < max) ++cursor_;
  // Scrolls just enough to keep the cursor on the last row: size 5 and cursor 5 give start 1.
  if (cursor_ >= start_ + size_) start_ = cursor_ - size_ + 1;
}

void List::Prev() {
  if (cursor_ > 0) --cursor_;
  if (start_ > cursor_) start_ = cursor_;
}

void List::PageUp() {
  start_ = std::max<std::int64_t>(0, start_ - size_);
  // A cursor below the new first row is pulled up to it, so paging up selects the top of the page.
  if (start_ < cursor_) cursor_ = start_;
}

void List::PageDown() {
  auto n = static_cast<std::int64_t>(scope_.size());
  if (n < size_) {
    start_ = 0;
  } else {
    // The last page stays full: with 12 items and size 5, start goes 0, 5, then 7 rather than 10.
    start_ = std::min(start_ + size_, n - size_);
  }
  // When the cursor already sits on the first row, as on a last page that cannot move, it jumps to
  // the last item.
  if (start_ == cursor_) {
    cursor_ = n - 1;
  } else if (cursor_ < start_) {
    cursor_ = start_;
  }
}

bool List::CanPageUp() const { return start_ > 0; }

bool List::CanPageDown() const { return start_ + size_ < static_cast<std::int64_t>(scope_.size()); }

std::pair<std::vector<const tmpl::Value*>, std::int64_t> List::Items() const {
  std::vector<const tmpl::Value*> page;
  std::int64_t active = NotFound;
  auto n = static_cast<std::int64_t>(scope_.size());
  for (std::int64_t i = start_; i < n && i < start_ + size_; ++i) {
    if (i == cursor_) active = i - start_;
    page.push_back(&(*items_)[static_cast<std::size_t>(scope_[static_cast<std::size_t>(i)])]);
  }
  return {std::move(page), active};
}

std::int64_t List::Index() const {
  if (cursor_ < 0 || cursor_ >= static_cast<std::int64_t>(scope_.size())) return NotFound;
  return scope_[static_cast<std::size_t>(cursor_)];
}

void List::SetCursor(std::int64_t i) {
  auto max = static_cast<std::int64_t>(scope_.size()) - 1;
  // The upper bound comes first: in an empty scope max is -1, and the next line lifts the result
  // to 0.
  if (i >= max) i = max;
  if (i < 0) i = 0;
  cursor_ = i;
  if (start_ > cursor_) {
    start_ = cursor_;
  } else if (start_ + size_ <= cursor_) {
    start_ = cursor_ - size_ + 1;
  }
}

void List::SetStart(std::int64_t i) {
  if (i < 0) i = 0;
  start_ = std::min(i, cursor_);
}

}  // namespace tq::veskel::list
