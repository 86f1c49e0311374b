// Decoding: libyaml's event parser (the parser the Go decoder was ported
// from, so its errors, lines and corner cases are the Go parser's). The
// plain block style most manifests are written in is read by the block
// reader (block.cpp) without it. The common shape of a manifest (no
// anchors, aliases, tags or merge keys) is decoded straight from the
// events. Anything else, and any document that fails, goes the full way: a small tree of what was
// written (tags, plain or quoted, anchors, lines), then turned into values following the Go
// decoder's rules (its scalar resolution, merge keys, alias limits and
// duplicate-key errors).
#include <yaml.h>

#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "lib/base/encoding.h"
#include "lib/base/utf8.h"
#include "lib/yaml/fill.h"
#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml::internal {

bool SameKey(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Node::Kind::kNull:
      return true;
    case Node::Kind::kBool:
      return a.b == b.b;
    case Node::Kind::kInt:
      return a.i == b.i;
    case Node::Kind::kUint:
      return a.u == b.u;
    case Node::Kind::kFloat:
      return a.f == b.f;
    case Node::Kind::kString:
      return a.s() == b.s();
    default:
      return false;
  }
}

size_t KeyHash::operator()(const Node& k) const {
  switch (k.kind) {
    case Node::Kind::kBool:
      return k.b ? 1 : 2;
    case Node::Kind::kInt:
      return std::hash<int64_t>()(k.i);
    case Node::Kind::kUint:
      return std::hash<uint64_t>()(k.u) ^ 3;
    case Node::Kind::kFloat:
      return std::hash<double>()(k.f == 0 ? 0.0 : k.f) ^ 5;
    case Node::Kind::kString:
      return std::hash<std::string_view>()(k.s());
    default:
      return 0;
  }
}

size_t MapFill::Find(const std::vector<Node>& stack, const Node& k) {
  if (index_ == nullptr && (stack.size() - base_) / 2 < kLinearKeys) {
    for (size_t i = base_; i < stack.size(); i += 2) {
      if (SameKey(stack[i], k)) return i;
    }
    return kNone;
  }
  if (index_ == nullptr) {
    index_ = std::make_unique<std::unordered_map<Node, size_t, KeyHash, KeyEq>>();
    for (size_t i = base_; i < stack.size(); i += 2) Added(stack[i], i);
  }
  if (IsNaN(k)) return kNone;
  auto it = index_->find(k);
  return it == index_->end() ? kNone : it->second;
}

namespace {

// libyaml's parser over one text, released with its owner.
struct EventParser {
  explicit EventParser(std::string_view text) {
    ok = yaml_parser_initialize(&parser) != 0;
    if (ok) {
      yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~EventParser() {
    if (ok) yaml_parser_delete(&parser);
  }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  yaml_parser_t parser;
  bool ok = false;
};

// Straight from the events to values. False when the document has a shape
// left to the full decoder or does not parse; the full decoder then
// decides, with the Go decoder's errors in its order.
class DirectDecoder {
 public:
  DirectDecoder(std::string_view text, bool strict, Doc& doc) : events_(text), tree_(strict, doc) {}

  bool Run() {
    if (!events_.ok) return false;
    while (true) {
      yaml_event_t ev;
      if (yaml_parser_parse(&events_.parser, &ev) == 0) return false;
      bool done = false;
      bool go_on = Handle(ev, &done);
      yaml_event_delete(&ev);
      if (!go_on) return false;
      if (done) return true;
    }
  }

 private:
  bool Handle(const yaml_event_t& ev, bool* done) {
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        *done = true;
        return true;
      case YAML_ALIAS_EVENT:
        return false;
      case YAML_SCALAR_EVENT:
        if (ev.data.scalar.anchor != nullptr || ev.data.scalar.tag != nullptr) return false;
        return tree_.Scalar(std::string_view(reinterpret_cast<const char*>(ev.data.scalar.value),
                                             ev.data.scalar.length),
                            ev.data.scalar.plain_implicit != 0, true);
      case YAML_SEQUENCE_START_EVENT:
        if (ev.data.sequence_start.anchor != nullptr || ev.data.sequence_start.tag != nullptr) {
          return false;
        }
        return tree_.Open(false);
      case YAML_MAPPING_START_EVENT:
        if (ev.data.mapping_start.anchor != nullptr || ev.data.mapping_start.tag != nullptr) {
          return false;
        }
        return tree_.Open(true);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return tree_.Close();
      default:
        return true;
    }
  }

  EventParser events_;
  DirectTree tree_;
};

using PNode = ::tq::yaml::RawNode;

// The first document's tree from libyaml's events, as the Go parser builds
// its nodes: anchors are known from their node's start on, an alias to an
// anchor not yet seen is an error at once.
class TreeBuilder {
 public:
  // Text is kept in `arena`.
  TreeBuilder(std::string_view text, Arena& arena) : events_(text), arena_(arena) {}

  // The root, null for an empty stream.
  Result<PNode*> Run() {
    if (!events_.ok) return Error("yaml: out of memory");
    while (true) {
      yaml_event_t ev;
      if (yaml_parser_parse(&events_.parser, &ev) == 0) return ParseError();
      Result<bool> done = Handle(ev);
      yaml_event_delete(&ev);
      if (!done) return std::move(done).error();
      if (*done) return root_;
    }
  }

 private:
  // Whether the document is complete.
  Result<bool> Handle(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        return true;
      case YAML_ALIAS_EVENT: {
        PNode* n = New(PNode::Kind::kAlias, ev.start_mark, nullptr);
        n->value = arena_.Copy(Text(ev.data.alias.anchor));
        auto it = anchors_.find(std::string(n->value));
        if (it == anchors_.end()) return Errorf("yaml: unknown anchor '{}' referenced", n->value);
        n->target = it->second;
        Add(n);
        return false;
      }
      case YAML_SCALAR_EVENT: {
        PNode* n = New(PNode::Kind::kScalar, ev.start_mark, ev.data.scalar.anchor);
        SetTag(n, ev.data.scalar.tag);
        // The Go decoder resolves a scalar by its text when the parser
        // says a plain one may be (and "!" forces a string).
        n->implicit = ev.data.scalar.plain_implicit != 0 && n->tag.empty() &&
                      !NonSpecific(ev.data.scalar.tag);
        n->value = arena_.Copy(std::string_view(reinterpret_cast<const char*>(ev.data.scalar.value),
                                                ev.data.scalar.length));
        Add(n);
        return false;
      }
      case YAML_SEQUENCE_START_EVENT: {
        PNode* n = New(PNode::Kind::kSeq, ev.start_mark, ev.data.sequence_start.anchor);
        SetTag(n, ev.data.sequence_start.tag);
        Add(n);
        return Open(n);
      }
      case YAML_MAPPING_START_EVENT: {
        PNode* n = New(PNode::Kind::kMap, ev.start_mark, ev.data.mapping_start.anchor);
        SetTag(n, ev.data.mapping_start.tag);
        Add(n);
        return Open(n);
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        open_.pop_back();
        return false;
      default:
        return false;
    }
  }

  static std::string_view Text(const yaml_char_t* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
  }
  static bool NonSpecific(const yaml_char_t* tag) {
    return tag != nullptr && tag[0] == '!' && tag[1] == '\0';
  }
  void SetTag(PNode* n, const yaml_char_t* tag) {
    if (!NonSpecific(tag)) n->tag = arena_.Copy(Text(tag));
  }

  PNode* New(PNode::Kind kind, const yaml_mark_t& mark, const yaml_char_t* anchor) {
    PNode& n = nodes_.emplace_back();
    n.kind = kind;
    n.line = static_cast<int>(mark.line);
    if (anchor != nullptr) anchors_[std::string(Text(anchor))] = &n;
    return &n;
  }
  void Add(PNode* n) {
    if (open_.empty()) {
      if (root_ == nullptr) root_ = n;
      return;
    }
    open_.back()->children.push_back(n);
  }
  Result<bool> Open(PNode* n) {
    open_.push_back(n);
    if (open_.size() > static_cast<size_t>(kMaxDepth)) {
      return Errorf("yaml: exceeded max depth of {}", kMaxDepth);
    }
    return false;
  }

  // The Go decoder's words: the problem, after the line of the problem
  // (scanner errors count from 1, parser errors from 0) or of its context.
  Error ParseError() const {
    size_t line = 0;
    if (events_.parser.problem_mark.line != 0) {
      line = events_.parser.problem_mark.line;
      if (events_.parser.error == YAML_SCANNER_ERROR) ++line;
    } else if (events_.parser.context_mark.line != 0) {
      line = events_.parser.context_mark.line;
    }
    std::string msg = events_.parser.problem != nullptr ? std::string(events_.parser.problem)
                                                        : "unknown problem parsing YAML content";
    if (line == 0) return Error("yaml: " + msg);
    return Errorf("yaml: line {}: {}", line, msg);
  }

  EventParser events_;
  Arena& arena_;
  std::deque<PNode> nodes_;
  std::vector<PNode*> open_;
  PNode* root_ = nullptr;
  std::unordered_map<std::string, PNode*> anchors_;
};

Result<std::string> DecodeBase64(std::string_view in) {
  // Go's base64 decoder skips line ends itself.
  auto out = encoding::Base64Decode(in);
  if (!out) return Error("yaml: !!binary value contains invalid base64 data");
  return out;
}

bool IsMerge(const PNode* n) {
  return n->kind == PNode::Kind::kScalar && n->value == "<<" &&
         (n->implicit || n->tag == "tag:yaml.org,2002:merge");
}

Error WantMap() { return Error("yaml: map merge requires map or sequence of maps as the value"); }

class Decoder {
 public:
  Decoder(bool strict, Doc& doc) : strict_(strict), doc_(doc) {}

  Result<void> Document(const PNode* root) {
    ++decode_count_;
    Node out;
    if (root != nullptr) TQ_TRY(Unmarshal(root, &out, nullptr, 0));
    if (!terrors_.empty()) {
      std::string text = "yaml: unmarshal errors:";
      for (const std::string& e : terrors_) text += "\n  " + e;
      return Error(text);
    }
    doc_.root = out;
    return Ok();
  }

 private:
  // Decodes `n` into `out`, or, for merges, into the map `into` (the top
  // of the stack).
  Result<void> Unmarshal(const PNode* n, Node* out, MapFill* into, int depth) {
    ++decode_count_;
    if (alias_depth_ > 0) ++alias_count_;
    if (alias_count_ > 100 && decode_count_ > 1000 &&
        static_cast<double>(alias_count_) / decode_count_ > AllowedAliasRatio()) {
      return Error("yaml: document contains excessive aliasing");
    }
    if (depth > kMaxDepth) return Errorf("yaml: exceeded max depth of {}", kMaxDepth);
    switch (n->kind) {
      case PNode::Kind::kAlias: {
        if (n->target == nullptr) return Errorf("yaml: unknown anchor '{}' referenced", n->value);
        if (!active_.insert(n).second) {
          return Errorf("yaml: anchor '{}' value contains itself", n->value);
        }
        ++alias_depth_;
        Result<void> r = Unmarshal(n->target, out, into, depth + 1);
        --alias_depth_;
        active_.erase(n);
        return r;
      }
      case PNode::Kind::kScalar:
        return Scalar(n, out);
      case PNode::Kind::kSeq: {
        const size_t base = stack_.size();
        for (const PNode* c : n->children) {
          Node e;
          TQ_TRY(Unmarshal(c, &e, nullptr, depth + 1));
          stack_.push_back(e);
        }
        *out = Finish(Node::Kind::kSeq, stack_, base, doc_.arena);
        return Ok();
      }
      case PNode::Kind::kMap: {
        if (into != nullptr) return Mapping(n, *into, depth);
        MapFill fill(stack_.size());
        TQ_TRY(Mapping(n, fill, depth));
        *out = Finish(Node::Kind::kMap, stack_, fill.base(), doc_.arena);
        return Ok();
      }
    }
    return Ok();
  }

  Result<void> Mapping(const PNode* n, MapFill& fill, int depth) {
    for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
      const PNode* key = n->children[i];
      const PNode* val = n->children[i + 1];
      if (IsMerge(key)) {
        TQ_TRY(Merge(val, fill, depth));
        continue;
      }
      Node k;
      TQ_TRY(Unmarshal(key, &k, nullptr, depth + 1));
      if (k.IsContainer()) return Errorf("yaml: invalid map key: {}", GoSharpV(k));
      Node v;
      TQ_TRY(Unmarshal(val, &v, nullptr, depth + 1));
      SetMapIndex(val, fill, k, v);
    }
    return Ok();
  }

  Result<void> Merge(const PNode* n, MapFill& fill, int depth) {
    auto is_map = [](const PNode* p) {
      if (p->kind == PNode::Kind::kAlias) {
        return p->target == nullptr || p->target->kind == PNode::Kind::kMap;
      }
      return p->kind == PNode::Kind::kMap;
    };
    switch (n->kind) {
      case PNode::Kind::kMap:
      case PNode::Kind::kAlias:
        if (!is_map(n)) return WantMap();
        return Unmarshal(n, nullptr, &fill, depth + 1);
      case PNode::Kind::kSeq:
        for (size_t i = n->children.size(); i-- > 0;) {
          const PNode* c = n->children[i];
          if (!is_map(c)) return WantMap();
          TQ_TRY(Unmarshal(c, nullptr, &fill, depth + 1));
        }
        return Ok();
      default:
        return WantMap();
    }
  }

  Result<void> Scalar(const PNode* n, Node* out) {
    if (out == nullptr) return WantMap();
    if (n->tag.empty() && !n->implicit) {
      *out = Node::String(n->value);
      return Ok();
    }
    TQ_ASSIGN_OR_RETURN(Resolved r, Resolve(n->tag, n->value));
    if (r.tag == Tag::kBinary) {
      TQ_ASSIGN_OR_RETURN(std::string data, DecodeBase64(r.value.s()));
      r.value = Node::String(doc_.arena.Copy(data));
    }
    *out = r.value;
    return Ok();
  }

  void SetMapIndex(const PNode* val, MapFill& fill, const Node& k, const Node& v) {
    const size_t found = fill.Find(stack_, k);
    if (found != MapFill::kNone) {
      if (strict_) {
        terrors_.push_back(
            fmt::format("line {}: key {} already set in map", val->line + 1, GoSharpV(k)));
        return;
      }
      // Go's map assignment stores the new key too (visible for -0).
      stack_[found] = k;
      stack_[found + 1] = v;
      return;
    }
    if (k.kind == Node::Kind::kNull || k.kind == Node::Kind::kUint) doc_.odd_keys = true;
    fill.Added(k, stack_.size());
    stack_.push_back(k);
    stack_.push_back(v);
  }

  double AllowedAliasRatio() const {
    constexpr double kLow = 400000, kHigh = 4000000;
    if (decode_count_ <= kLow) return 0.99;
    if (decode_count_ >= kHigh) return 0.10;
    return 0.99 - 0.89 * ((decode_count_ - kLow) / (kHigh - kLow));
  }

  bool strict_;
  Doc& doc_;
  long decode_count_ = 0;
  long alias_count_ = 0;
  int alias_depth_ = 0;
  std::vector<Node> stack_;
  std::unordered_set<const PNode*> active_;
  std::vector<std::string> terrors_;
};

// The full way, for text CheckText accepted.
Result<Doc> DecodeTree(std::string_view input, bool strict) {
  Doc doc;
  TreeBuilder tree(input, doc.arena);
  TQ_ASSIGN_OR_RETURN(PNode * root, tree.Run());
  TQ_TRY(Decoder(strict, doc).Document(root));
  return doc;
}

}  // namespace

Result<Doc> Decode(std::string_view input, bool strict) {
  bool other_breaks = false;
  TQ_TRY(CheckTextBreaks(input, &other_breaks));
  if (!other_breaks) {
    Doc doc;
    if (DecodeBlock(input, strict, doc)) return doc;
  }
  Doc doc;
  if (DirectDecoder(input, strict, doc).Run()) return doc;
  return DecodeTree(input, strict);
}

Result<Doc> DecodeFull(std::string_view input, bool strict) {
  TQ_TRY(CheckText(input));
  return DecodeTree(input, strict);
}

}  // namespace tq::yaml::internal

namespace tq::yaml {
namespace {

// Whether the eight bytes at `p` are all printable ASCII, tabs or "\n";
// exact per byte (no carries cross bytes). A CR takes the slow way, which
// notes it.
bool AllowedASCII8(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80, kLow7 = kOnes * 0x7F;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto is = [w](unsigned char c) {
    uint64_t x = w ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x) & kHigh;
  };
  uint64_t below_space = ~(((w & kLow7) + kOnes * 0x60) | w) & kHigh;
  uint64_t bad = (w & kHigh) | is(0x7F) | (below_space & ~(is('\n') | is('\t')));
  return bad == 0;
}

}  // namespace

Result<void> CheckText(std::string_view s) {
  bool other_breaks = false;
  return internal::CheckTextBreaks(s, &other_breaks);
}

Result<void> internal::CheckTextBreaks(std::string_view s, bool* other_breaks) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight bytes at a time while they are printable ASCII, tabs or line
    // ends.
    if (i + 8 <= s.size() && AllowedASCII8(s.data() + i)) {
      i += 8;
      continue;
    }
    if (char c = s[i]; c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c <= 0x7E)) {
      if (c == '\r') *other_breaks = true;
      ++i;
      continue;
    }
    uint32_t v;
    size_t w = utf8::DecodeRune(s, i, &v);
    if (w != 0) {
      bool ok = v == 0x09 || v == 0x0A || v == 0x0D || (v >= 0x20 && v <= 0x7E) || v == 0x85 ||
                (v >= 0xA0 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) || v >= 0x10000;
      if (!ok) return Error("yaml: control characters are not allowed");
      if (v == 0x85 || v == 0x2028 || v == 0x2029 || v == 0xFEFF) *other_breaks = true;
      i += w;
      continue;
    }
    // Invalid: name the fault as the Go reader does.
    unsigned char c = s[i];
    int n = (c & 0x80) == 0      ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
    if (n == 0) return Error("yaml: invalid leading UTF-8 octet");
    if (i + n > s.size()) return Error("yaml: incomplete UTF-8 octet sequence");
    v = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) {
      unsigned char t = s[i + k];
      if ((t & 0xC0) != 0x80) return Error("yaml: invalid trailing UTF-8 octet");
      v = (v << 6) | (t & 0x3F);
    }
    if ((n == 2 && v < 0x80) || (n == 3 && v < 0x800) || (n == 4 && v < 0x10000)) {
      return Error("yaml: invalid length of a UTF-8 sequence");
    }
    return Error("yaml: invalid Unicode character");
  }
  return Ok();
}

bool RawNode::IsNull() const {
  if (kind != Kind::kScalar) return false;
  if (implicit) return internal::ResolvePlain(value) == internal::Tag::kNull;
  return tag == "tag:yaml.org,2002:null";
}

struct RawDocument::State {
  internal::Arena arena;
  std::unique_ptr<internal::TreeBuilder> builder;  // owns the nodes
};

RawDocument::RawDocument() : state_(std::make_unique<State>()) {}
RawDocument::RawDocument(RawDocument&&) noexcept = default;
RawDocument& RawDocument::operator=(RawDocument&&) noexcept = default;
RawDocument::~RawDocument() = default;

Result<RawDocument> RawDocument::Parse(std::string_view text) {
  TQ_TRY(CheckText(text));
  RawDocument doc;
  doc.state_->builder = std::make_unique<internal::TreeBuilder>(text, doc.state_->arena);
  TQ_ASSIGN_OR_RETURN(doc.root_, doc.state_->builder->Run());
  return doc;
}

}  // namespace tq::yaml
