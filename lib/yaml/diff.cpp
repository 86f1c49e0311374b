#include "lib/yaml/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

// Above this many item pairs a list is matched by position only, so that a
// huge list costs linear memory.
constexpr size_t kMaxMatchCells = 1u << 20;

bool IsContainer(const json::Value& v) { return v.is_object() || v.is_array(); }

// Value equality in which a NaN equals a NaN, so a document always equals
// itself.
bool Same(const json::Value& a, const json::Value& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !Same(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Text as it is, but with line breaks and other control characters
// escaped, so every entry stays on its own line and no value can forge a
// marked line.
std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Scalar(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string:
      return fmt::format("\"{}\"", OneLine(v.get_ref<const std::string&>()));
    case json::Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::Value::value_t::number_integer:
      return fmt::format("{}", v.get<int64_t>());
    case json::Value::value_t::number_unsigned:
      return fmt::format("{}", v.get<uint64_t>());
    case json::Value::value_t::number_float:
      return fmt::format("{:f}", v.get<double>());
    default:
      return "";
  }
}

class Printer {
 public:
  std::string out;

  void Line(char mark, int level, std::string_view content) {
    out += mark;
    out += ' ';
    out.append(static_cast<size_t>(level) * 2, ' ');
    out += content;
    out += '\n';
  }

  // The head of a map entry ("key") or of a list item (no key).
  struct Head {
    const std::string* key = nullptr;
  };

  void Introduce(char mark, int level, Head head) {
    if (head.key != nullptr) {
      Line(mark, level, OneLine(*head.key) + ":");
    } else {
      Line(mark, level, "-");
    }
  }

  // One value with all of its content under the same mark.
  void Emit(char mark, int level, Head head, const json::Value& v) {
    if (IsContainer(v)) {
      Introduce(mark, level, head);
      Children(mark, level + 1, v);
      return;
    }
    if (v.is_null()) {
      Introduce(mark, level, head);
      return;
    }
    if (head.key != nullptr) {
      Line(mark, level, OneLine(*head.key) + ": " + Scalar(v));
    } else {
      Line(mark, level, "- " + Scalar(v));
    }
  }

  void Children(char mark, int level, const json::Value& v) {
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) Emit(mark, level, Head{&it.key()}, *it);
    } else {
      for (const auto& item : v) Emit(mark, level, Head{}, item);
    }
  }

  void Compare(int level, Head head, const json::Value& a, const json::Value& b) {
    if (Same(a, b)) {
      Emit(' ', level, head, a);
      return;
    }
    if ((a.is_object() && b.is_object()) || (a.is_array() && b.is_array())) {
      Introduce(' ', level, head);
      CompareChildren(level + 1, a, b);
      return;
    }
    Emit('-', level, head, a);
    Emit('+', level, head, b);
  }

  // The entries of two maps, or the items of two lists, of the same level.
  void CompareChildren(int level, const json::Value& a, const json::Value& b) {
    if (a.is_object()) {
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end()) {
          Emit('-', level, Head{&it.key()}, *it);
        } else {
          Compare(level, Head{&it.key()}, *it, *other);
        }
      }
      for (auto it = b.begin(); it != b.end(); ++it) {
        if (!a.contains(it.key())) Emit('+', level, Head{&it.key()}, *it);
      }
      return;
    }
    CompareLists(level, a, b);
  }

  void CompareLists(int level, const json::Value& a, const json::Value& b) {
    const size_t n = a.size(), m = b.size();
    // Pairs of equal items, in order, from a longest common subsequence.
    std::vector<std::pair<size_t, size_t>> common;
    if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kMaxMatchCells) {
      std::vector<uint32_t> len((n + 1) * (m + 1), 0);
      auto at = [&](size_t i, size_t j) -> uint32_t& { return len[i * (m + 1) + j]; };
      for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
          at(i, j) = Same(a[i], b[j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
      }
      size_t i = 0, j = 0;
      while (i < n && j < m) {
        if (Same(a[i], b[j])) {
          common.emplace_back(i, j);
          ++i;
          ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
          ++i;
        } else {
          ++j;
        }
      }
    }
    common.emplace_back(n, m);
    size_t i = 0, j = 0;
    for (const auto& [ci, cj] : common) {
      // The unmatched runs before this pair: paired in order, then the rest.
      while (i < ci && j < cj) Compare(level, Head{}, a[i++], b[j++]);
      while (i < ci) Emit('-', level, Head{}, a[i++]);
      while (j < cj) Emit('+', level, Head{}, b[j++]);
      if (ci < n) Emit(' ', level, Head{}, a[ci]);
      i = ci + 1;
      j = cj + 1;
    }
  }

  // A whole document: its entries (or items) at the outermost level; a
  // null document prints nothing.
  void EmitRoot(char mark, const json::Value& v) {
    if (IsContainer(v)) {
      Children(mark, 0, v);
    } else if (!v.is_null()) {
      Line(mark, 0, Scalar(v));
    }
  }

  void CompareRoot(const json::Value& a, const json::Value& b) {
    if (Same(a, b)) {
      EmitRoot(' ', a);
    } else if ((a.is_object() && b.is_object()) || (a.is_array() && b.is_array())) {
      CompareChildren(0, a, b);
    } else {
      EmitRoot('-', a);
      EmitRoot('+', b);
    }
  }
};

}  // namespace

DiffResult DiffValues(const json::Value& old_value, const json::Value& new_value) {
  Printer p;
  p.CompareRoot(old_value, new_value);
  DiffResult r;
  r.status = Same(old_value, new_value) ? DiffStatus::kIdentical : DiffStatus::kDifferent;
  r.text = std::move(p.out);
  return r;
}

Result<std::vector<DiffResult>> Diff(std::string_view old_yaml, std::string_view new_yaml) {
  auto a = ToValue(old_yaml);
  if (!a) return Error("could not load yaml");
  auto b = ToValue(new_yaml);
  if (!b) return Error("could not load yaml");
  std::vector<DiffResult> out;
  out.push_back(DiffValues(*a, *b));
  return out;
}

}  // namespace tq::yaml
