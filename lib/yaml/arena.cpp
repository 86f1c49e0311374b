#include <cstring>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {
namespace {

// Chunks double from a small first one, so a small document stays small
// and a large one takes a few dozen allocations.
constexpr size_t kFirstChunk = 4 << 10;
constexpr size_t kLastChunk = 1 << 20;

}  // namespace

void* Arena::Grow(size_t n) {
  if (next_ == 0) next_ = kFirstChunk;
  // Large pieces get a chunk of their own and leave the one in use be.
  if (n > next_ / 4) {
    auto own = std::unique_ptr<char[]>(new char[n]);
    void* p = own.get();
    chunks_.insert(at_ == nullptr ? chunks_.end() : chunks_.end() - 1, std::move(own));
    return p;
  }
  chunks_.push_back(std::unique_ptr<char[]>(new char[next_]));
  at_ = chunks_.back().get();
  end_ = at_ + next_;
  current_ = next_;
  next_ = std::min(next_ * 2, kLastChunk);
  void* p = at_;
  at_ += n;
  return p;
}

void Arena::Reset() {
  if (at_ == nullptr) {
    chunks_.clear();
    return;
  }
  chunks_.erase(chunks_.begin(), chunks_.end() - 1);
  at_ = chunks_.back().get();
  end_ = at_ + current_;
}

}  // namespace tq::yaml::internal
