// Decoding: yaml-cpp's event parser builds a small tree of what was written
// (tags, plain or quoted, anchors, lines); the tree is then turned into
// values following the Go decoder's rules (its scalar resolution, merge keys,
// alias limits and duplicate-key errors).
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "lib/base/encoding.h"
#include "lib/base/utf8.h"
#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml::internal {
namespace {

struct PNode {
  enum class Kind : uint8_t { kScalar, kSeq, kMap, kAlias };
  Kind kind = Kind::kScalar;
  bool implicit = false;  // plain and untagged: resolved by its text
  int line = 0;
  std::string tag;    // long form; empty when untagged
  std::string value;  // scalar text, or the alias name
  std::vector<PNode*> children;
  PNode* target = nullptr;  // what an alias refers to
};

struct TooDeep {};

// A quoted scalar that runs to the end of the input (yaml-cpp accepts it).
struct Unterminated {};
// Stops the look past the first document once it starts.
struct NextDocument {
  YAML::Mark mark;
};

class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}
  PNode* root() const { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    PNode* n = New(PNode::Kind::kScalar, mark, anchor);
    n->implicit = true;
    Add(n);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    PNode* n = New(PNode::Kind::kAlias, mark, 0);
    auto it = anchors_.find(anchor);
    if (it != anchors_.end()) {
      n->target = it->second;
      n->value = names_[anchor];
    }
    Add(n);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    PNode* n = New(PNode::Kind::kScalar, mark, anchor);
    SetTag(n, tag);
    n->value = value;
    if (tag == "!" && !Terminated(mark.pos)) throw Unterminated{};
    Add(n);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    PNode* n = New(PNode::Kind::kSeq, mark, anchor);
    SetTag(n, tag);
    Add(n);
    Open(n);
  }
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    PNode* n = New(PNode::Kind::kMap, mark, anchor);
    SetTag(n, tag);
    Add(n);
    Open(n);
  }
  void OnMapEnd() override { open_.pop_back(); }
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_name_ = name; }

 private:
  PNode* New(PNode::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    PNode& n = arena_.emplace_back();
    n.kind = kind;
    n.line = mark.line;
    if (anchor != 0) {
      anchors_[anchor] = &n;
      names_[anchor] = pending_name_;
    }
    return &n;
  }
  static void SetTag(PNode* n, const std::string& tag) {
    if (tag == "?") {
      n->implicit = true;
    } else if (tag != "!") {
      n->tag = tag;
    }
  }
  void Add(PNode* n) {
    if (open_.empty()) {
      if (root_ == nullptr) root_ = n;
      return;
    }
    open_.back()->children.push_back(n);
  }
  void Open(PNode* n) {
    open_.push_back(n);
    if (open_.size() > static_cast<size_t>(kMaxDepth)) throw TooDeep{};
  }

  // Whether the quoted scalar starting at `pos` has its closing quote.
  bool Terminated(int pos) const {
    if (pos < 0 || static_cast<size_t>(pos) >= text_.size()) return true;
    char q = text_[pos];
    if (q != '"' && q != '\'') return true;
    for (size_t i = pos + 1; i < text_.size(); ++i) {
      if (q == '"' && text_[i] == '\\') {
        ++i;
      } else if (text_[i] == q) {
        if (q == '\'' && i + 1 < text_.size() && text_[i + 1] == '\'') {
          ++i;
        } else {
          return true;
        }
      }
    }
    return false;
  }

  std::string_view text_;
  std::deque<PNode> arena_;
  std::vector<PNode*> open_;
  PNode* root_ = nullptr;
  std::unordered_map<YAML::anchor_t, PNode*> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> names_;
  std::string pending_name_;
};

// The Go decoder's words for the parse errors both parsers share.
std::string ParseMessage(const std::string& msg, std::string_view text, const YAML::Mark& mark) {
  struct Map {
    const char* from;
    const char* to;
  };
  static const Map kMessages[] = {
      {YAML::ErrorMsg::MAP_VALUE, "mapping values are not allowed in this context"},
      {YAML::ErrorMsg::END_OF_MAP, "did not find expected key"},
      {YAML::ErrorMsg::END_OF_SEQ, "did not find expected '-' indicator"},
      {YAML::ErrorMsg::END_OF_MAP_FLOW, "did not find expected ',' or '}'"},
      {YAML::ErrorMsg::END_OF_SEQ_FLOW, "did not find expected ',' or ']'"},
      {YAML::ErrorMsg::EOF_IN_SCALAR, "found unexpected end of stream"},
      {YAML::ErrorMsg::BLOCK_ENTRY, "block sequence entries are not allowed in this context"},
      {YAML::ErrorMsg::UNKNOWN_TOKEN, "found character that cannot start any token"},
      {YAML::ErrorMsg::MAP_KEY, "mapping keys are not allowed in this context"},
  };
  if (msg.starts_with(YAML::ErrorMsg::INVALID_UNICODE)) {
    return "found invalid Unicode character escape code";
  }
  if (msg == YAML::ErrorMsg::UNKNOWN_ANCHOR && mark.pos >= 0 &&
      static_cast<size_t>(mark.pos) < text.size()) {
    size_t p = mark.pos + (text[mark.pos] == '*' ? 1 : 0);
    size_t e = p;
    while (e < text.size() &&
           std::string_view(" \t\r\n,[]{}").find(text[e]) == std::string_view::npos) {
      ++e;
    }
    return fmt::format("unknown anchor '{}' referenced", text.substr(p, e - p));
  }
  std::string out = msg;
  for (const Map& m : kMessages) {
    if (msg == m.from) out = m.to;
  }
  if (msg.starts_with(YAML::ErrorMsg::INVALID_ESCAPE)) out = "found unknown escape character";
  return out;
}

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

// A map being filled, with an index for Go's replace-on-equal-key once
// it is too large to search.
struct MapBuild {
  Node* map;
  std::unordered_map<std::string, size_t> index;
};

constexpr size_t kLinearKeys = 16;

// Go's == on map keys: same type and value; NaN equals nothing.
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
      return a.s == b.s;
    default:
      return false;
  }
}

class Decoder {
 public:
  explicit Decoder(bool strict) : strict_(strict) {}

  Result<Node> Document(const PNode* root) {
    ++decode_count_;
    Node out;
    if (root != nullptr) TQ_TRY(Unmarshal(root, &out, nullptr, 0));
    if (!terrors_.empty()) {
      std::string text = "yaml: unmarshal errors:";
      for (const std::string& e : terrors_) text += "\n  " + e;
      return Error(text);
    }
    return out;
  }

 private:
  // Decodes `n` into `out`, or, for merges, into the map `into`.
  Result<void> Unmarshal(const PNode* n, Node* out, MapBuild* into, int depth) {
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
      case PNode::Kind::kSeq:
        out->kind = Node::Kind::kSeq;
        out->items.reserve(n->children.size());
        for (const PNode* c : n->children) {
          Node e;
          TQ_TRY(Unmarshal(c, &e, nullptr, depth + 1));
          out->items.push_back(std::move(e));
        }
        return Ok();
      case PNode::Kind::kMap: {
        if (into != nullptr) return Mapping(n, *into, depth);
        out->kind = Node::Kind::kMap;
        MapBuild mb{out, {}};
        return Mapping(n, mb, depth);
      }
    }
    return Ok();
  }

  Result<void> Mapping(const PNode* n, MapBuild& mb, int depth) {
    for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
      const PNode* key = n->children[i];
      const PNode* val = n->children[i + 1];
      if (IsMerge(key)) {
        TQ_TRY(Merge(val, mb, depth));
        continue;
      }
      Node k;
      TQ_TRY(Unmarshal(key, &k, nullptr, depth + 1));
      if (k.kind == Node::Kind::kSeq || k.kind == Node::Kind::kMap) {
        return Errorf("yaml: invalid map key: {}", GoSharpV(k));
      }
      Node v;
      TQ_TRY(Unmarshal(val, &v, nullptr, depth + 1));
      SetMapIndex(val, mb, std::move(k), std::move(v));
    }
    return Ok();
  }

  Result<void> Merge(const PNode* n, MapBuild& mb, int depth) {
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
        return Unmarshal(n, nullptr, &mb, depth + 1);
      case PNode::Kind::kSeq:
        for (size_t i = n->children.size(); i-- > 0;) {
          const PNode* c = n->children[i];
          if (!is_map(c)) return WantMap();
          TQ_TRY(Unmarshal(c, nullptr, &mb, depth + 1));
        }
        return Ok();
      default:
        return WantMap();
    }
  }

  Result<void> Scalar(const PNode* n, Node* out) {
    if (out == nullptr) return WantMap();
    if (n->tag.empty() && !n->implicit) {
      out->kind = Node::Kind::kString;
      out->s = n->value;
      return Ok();
    }
    TQ_ASSIGN_OR_RETURN(Resolved r, Resolve(n->tag, n->value));
    if (r.tag == Tag::kBinary) {
      TQ_ASSIGN_OR_RETURN(std::string data, DecodeBase64(r.value.s));
      r.value.s = std::move(data);
    }
    *out = std::move(r.value);
    return Ok();
  }

  // Built by appending: GCC 12 warns falsely on "literal" + string at -O3.
  static std::string Tagged(std::string_view tag, std::string_view rest) {
    std::string out;
    out.reserve(tag.size() + rest.size());
    out += tag;
    out += rest;
    return out;
  }

  static std::string KeyId(const Node& k, size_t* nan_counter) {
    switch (k.kind) {
      case Node::Kind::kNull:
        return "n";
      case Node::Kind::kBool:
        return k.b ? "bt" : "bf";
      case Node::Kind::kInt:
        return Tagged("i", std::to_string(k.i));
      case Node::Kind::kUint:
        return Tagged("u", std::to_string(k.u));
      case Node::Kind::kFloat:
        if (k.f != k.f) return Tagged("nan", std::to_string((*nan_counter)++));
        return Tagged("f", FormatFloatG(k.f == 0 ? 0.0 : k.f));
      case Node::Kind::kString:
        return Tagged("s", k.s);
      default:
        return "";
    }
  }

  void SetMapIndex(const PNode* val, MapBuild& mb, Node k, Node v) {
    std::vector<Node>& items = mb.map->items;
    size_t found = items.size();
    std::string id;
    if (mb.index.empty() && items.size() / 2 < kLinearKeys) {
      for (size_t i = 0; i < items.size(); i += 2) {
        if (SameKey(items[i], k)) {
          found = i;
          break;
        }
      }
    } else {
      if (mb.index.empty()) {
        for (size_t i = 0; i < items.size(); i += 2) {
          mb.index.emplace(KeyId(items[i], &nan_counter_), i);
        }
      }
      id = KeyId(k, &nan_counter_);
      if (auto it = mb.index.find(id); it != mb.index.end()) found = it->second;
    }
    if (found != items.size()) {
      if (strict_) {
        terrors_.push_back(
            fmt::format("line {}: key {} already set in map", val->line + 1, GoSharpV(k)));
        return;
      }
      // Go's map assignment stores the new key too (visible for -0).
      items[found] = std::move(k);
      items[found + 1] = std::move(v);
      return;
    }
    if (!id.empty()) mb.index.emplace(std::move(id), items.size());
    items.push_back(std::move(k));
    mb.map->items.push_back(std::move(v));
  }

  double AllowedAliasRatio() const {
    constexpr double kLow = 400000, kHigh = 4000000;
    if (decode_count_ <= kLow) return 0.99;
    if (decode_count_ >= kHigh) return 0.10;
    return 0.99 - 0.89 * ((decode_count_ - kLow) / (kHigh - kLow));
  }

  bool strict_;
  long decode_count_ = 0;
  long alias_count_ = 0;
  int alias_depth_ = 0;
  size_t nan_counter_ = 0;
  std::unordered_set<const PNode*> active_;
  std::vector<std::string> terrors_;
};

class FirstEvent : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override { throw NextDocument{mark}; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Whether a document starting at `pos` was properly separated from the one
// before it: by a "---" at its start or a "..." line before it.
bool Separated(std::string_view text, size_t pos) {
  if (text.substr(pos).starts_with("---")) return true;
  size_t end = pos;
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] != '#') return line.starts_with("...");
    end = start == 0 ? 0 : start - 1;
  }
  return false;
}

Error LineError(int line0, bool scanner, std::string_view msg) {
  if (line0 <= 0) return Errorf("yaml: {}", msg);
  return Errorf("yaml: line {}: {}", line0 + (scanner ? 1 : 0), msg);
}

}  // namespace

Result<Node> Decode(std::string_view input, bool strict) {
  TQ_TRY(CheckText(input));
  // YAML 1.1 reads NEL as a line break; yaml-cpp does not. (LS and PS are
  // left alone: the Go parser keeps them inside quoted text.)
  std::string source;
  source.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\xC2' && i + 1 < input.size() && input[i + 1] == '\x85') {
      source += '\n';
      ++i;
    } else {
      source += input[i];
    }
  }
  std::string_view text = source;
  TreeBuilder tree(text);
  try {
    std::istringstream in{source};
    YAML::Parser parser(in);
    parser.HandleNextDocument(tree);
    // yaml-cpp starts a new document where the Go parser sees a broken one
    // ("- a" then "b: c" at the same indentation).
    if (tree.root() != nullptr) {
      try {
        FirstEvent next;
        parser.HandleNextDocument(next);
      } catch (const NextDocument& d) {
        if (d.mark.pos >= 0 && !Separated(text, d.mark.pos)) {
          PNode* root = tree.root();
          std::string_view what =
              root->kind == PNode::Kind::kSeq   ? "did not find expected '-' indicator"
              : root->kind == PNode::Kind::kMap ? "did not find expected key"
                                                : "did not find expected <document start>";
          return LineError(d.mark.line, false, what);
        }
      } catch (const YAML::Exception&) {
        // Errors past the first document are not the first document's.
      }
    }
  } catch (const Unterminated&) {
    int lines = static_cast<int>(std::count(source.begin(), source.end(), '\n'));
    return LineError(lines, true, "found unexpected end of stream");
  } catch (const TooDeep&) {
    return Errorf("yaml: exceeded max depth of {}", kMaxDepth);
  } catch (const YAML::DeepRecursion&) {
    return Errorf("yaml: exceeded max depth of {}", kMaxDepth);
  } catch (const YAML::Exception& e) {
    std::string msg = ParseMessage(e.msg, text, e.mark);
    // Like the Go decoder: no line for errors on the first line or for
    // anchors; scanner errors count lines from 1, parser errors from 0.
    if (e.mark.is_null() || msg.starts_with("unknown anchor")) return Error("yaml: " + msg);
    static constexpr std::string_view kScannerErrors[] = {"mapping values are not allowed",
                                                          "block sequence entries are not allowed",
                                                          "mapping keys are not allowed", "found "};
    bool scanner = false;
    for (std::string_view p : kScannerErrors) scanner = scanner || msg.starts_with(p);
    return LineError(e.mark.line, scanner, msg);
  } catch (const std::exception& e) {
    return Errorf("yaml: {}", e.what());
  }
  Decoder d(strict);
  return d.Document(tree.root());
}

}  // namespace tq::yaml::internal

namespace tq::yaml {

Result<void> CheckText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t v;
    size_t w = utf8::DecodeRune(s, i, &v);
    if (w != 0) {
      bool ok = v == 0x09 || v == 0x0A || v == 0x0D || (v >= 0x20 && v <= 0x7E) || v == 0x85 ||
                (v >= 0xA0 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) || v >= 0x10000;
      if (!ok) return Error("yaml: control characters are not allowed");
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

}  // namespace tq::yaml
