// Table rows read in one pass: the values of all column paths that only
// name object keys, found with the path query's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::utils::render {

// A path that only names object keys (no wildcards, queries, modifiers,
// pipes or literals), split into its keys ("\." is a dot in a key);
// nullopt for any other path.
std::optional<std::vector<std::string>> KeyPath(std::string_view path);

// Past the value at `*i` of valid JSON text.
void SkipJSON(std::string_view s, std::size_t* i);

// Where the value of the first member named `key` of the valid JSON object
// `object` starts; nullopt when it has none. The value itself is not read,
// so a list's items can be taken in one pass.
std::optional<std::size_t> MemberStart(std::string_view object, std::string_view key);

// Reads several key paths from one JSON object in a single pass. A key
// matches at its first occurrence that leads to a value, so a later
// duplicate key is looked at only when the earlier one did not have the
// rest of the path, as the path query does. A path that meets an array
// before its last key is left to the query (kAsk). The text must be valid
// JSON.
class MultiGet {
 public:
  enum class State : uint8_t { kMissing, kFound, kAsk };
  struct Result {
    State state = State::kMissing;
    std::string_view value;  // kFound: the value's exact text
  };

  explicit MultiGet(const std::vector<std::vector<std::string>>& paths);

  // One result per path; `object` starts with '{'. With `end`, the object
  // is read through its closing '}' and `*end` is the offset just past it,
  // so `object` may run on beyond it (the rest of a list).
  const std::vector<Result>& Run(std::string_view object, std::size_t* end = nullptr);

 private:
  // Whether it read through the closing '}' (false: it stopped early once
  // every path was resolved).
  bool Object(std::size_t* i, std::vector<std::size_t>& pending, std::size_t level);

  const std::vector<std::vector<std::string>>& paths_;
  std::vector<Result> results_;
  std::vector<std::size_t> pending_;
  // Per level, the paths whose key a member matched, kept from row to row
  // so that a row reads without allocating; one per level an object
  // can be read at, so that the references a level holds into it stay
  // put while deeper levels run.
  struct Scratch {
    std::vector<std::size_t> hits, deeper;
  };
  std::vector<Scratch> scratch_;
  std::string_view text_;
};

}  // namespace tq::utils::render
