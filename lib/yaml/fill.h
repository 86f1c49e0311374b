// Building decoded trees on a scratch stack: maps with Go's
// replace-on-equal-key, and the direct builder both shortcut readers feed
// (libyaml's events, and the block reader for the common manifest shape).
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml::internal {

// Go's == on map keys: same type and value; NaN equals nothing.
bool SameKey(const Node& a, const Node& b);

struct KeyHash {
  size_t operator()(const Node& k) const;
};
struct KeyEq {
  bool operator()(const Node& a, const Node& b) const { return SameKey(a, b); }
};

// The keys of a map being filled on a scratch stack (key, value, key,
// value... from `base` on), with an index for Go's replace-on-equal-key
// once there are too many to search.
class MapFill {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  explicit MapFill(size_t base) : base_(base) {}
  size_t base() const { return base_; }

  // The place of the key equal to `k`, or kNone.
  size_t Find(const std::vector<Node>& stack, const Node& k);
  // `k` now at `at`.
  void Added(const Node& k, size_t at) {
    if (index_ != nullptr && !IsNaN(k)) index_->emplace(k, at);
  }

 private:
  static bool IsNaN(const Node& k) { return k.kind == Node::Kind::kFloat && k.f != k.f; }
  size_t base_;
  std::unique_ptr<std::unordered_map<Node, size_t, KeyHash, KeyEq>> index_;
};

// The finished container of the items on `stack` from `base` on.
inline Node Finish(Node::Kind kind, std::vector<Node>& stack, size_t base, Arena& arena) {
  const size_t n = stack.size() - base;
  Node out = Node::Container(kind, arena.Copy(std::span(stack).subspan(base, n)), n);
  stack.resize(base);
  return out;
}

// Values straight from what was written, for documents without anchors,
// aliases, tags or merge keys. Every call answers false when the document
// needs the full decoder (a merge key, a key with no JSON form, a
// duplicate when strict, a container as a key, too deep), which then
// decides with the Go decoder's errors.
class DirectTree {
 public:
  DirectTree(bool strict, Doc& doc) : strict_(strict), doc_(doc) {}

  // A plain scalar is resolved by its text; any other is a string. Text
  // that does not outlive the document goes in with `copy`.
  bool Scalar(std::string_view text, bool plain, bool copy) {
    const bool key = AtKey();
    Node v;
    if (plain) {
      if (key && text == "<<") return false;
      Result<Resolved> r = Resolve("", text);
      if (!r) return false;
      v = r->value;
      if (v.kind == Node::Kind::kString) v = Node::String(copy ? doc_.arena.Copy(text) : text);
      if (key && (v.kind == Node::Kind::kNull || v.kind == Node::Kind::kUint)) return false;
    } else {
      v = Node::String(copy ? doc_.arena.Copy(text) : text);
    }
    return Add(v);
  }

  bool Open(bool map) {
    if (AtKey()) return false;
    open_.push_back(Frame{MapFill(stack_.size()), map});
    return open_.size() <= static_cast<size_t>(kMaxDepth);
  }

  bool Close() {
    const bool map = open_.back().map;
    const size_t base = open_.back().fill.base();
    open_.pop_back();
    return Add(Finish(map ? Node::Kind::kMap : Node::Kind::kSeq, stack_, base, doc_.arena));
  }

 private:
  struct Frame {
    MapFill fill;
    bool map;
  };

  bool AtKey() const {
    return !open_.empty() && open_.back().map &&
           (stack_.size() - open_.back().fill.base()) % 2 == 0;
  }

  bool Add(const Node& v) {
    if (open_.empty()) {
      if (!have_root_) doc_.root = v;
      have_root_ = true;
      return true;
    }
    Frame& f = open_.back();
    if (!f.map || (stack_.size() - f.fill.base()) % 2 == 0) {
      stack_.push_back(v);
      return true;
    }
    const Node k = stack_.back();
    stack_.pop_back();
    const size_t found = f.fill.Find(stack_, k);
    if (found != MapFill::kNone) {
      if (strict_) return false;
      // Go's map assignment stores the new key too (visible for -0).
      stack_[found] = k;
      stack_[found + 1] = v;
      return true;
    }
    f.fill.Added(k, stack_.size());
    stack_.push_back(k);
    stack_.push_back(v);
    return true;
  }

  bool strict_;
  Doc& doc_;
  bool have_root_ = false;
  std::vector<Frame> open_;
  std::vector<Node> stack_;
};

// The block reader: the first document of `text` when it is written in the
// plain block style most manifests use (indented maps and lists, plain and
// one-line quoted scalars, literal blocks, comments, `{}` and `[]`), read
// without the event parser. False, with `doc` to be discarded, for
// anything else, which the event parser then reads; where it answers, the
// tree is the one the event parser gives. `text` passed CheckTextBreaks
// with no other breaks.
bool DecodeBlock(std::string_view text, bool strict, Doc& doc);

}  // namespace tq::yaml::internal
