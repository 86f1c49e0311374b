// The one table of the children of `get`, `delete` and `create` that are
// commands of their own: {verb, kind, constructor}. A row of the resource
// registry that the table names gets its own command under the verb (with
// the row's words as aliases); an entry without a kind is a child no row
// stands for.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tq::cli {
class Command;
}
namespace tq::cmd::utils {
class Factory;
struct Resource;
}  // namespace tq::cmd::utils

namespace tq::cmd::kindcommands {

using Constructor = std::unique_ptr<cli::Command> (*)(utils::Factory& f);

struct KindCommand {
  std::string_view verb;
  std::string_view kind;  // empty: a child no registry row stands for
  Constructor make;
};

const std::vector<KindCommand>& Table();

// The table's command of `verb` for `kind`, or null.
Constructor Find(std::string_view verb, std::string_view kind);

// Adds the verb's children: for each registry row in order, the table's
// command (its aliases joined by the row's words) or what `generic` adds;
// then the table's children without a kind, in table order.
void AddChildren(cli::Command& parent, std::string_view verb, utils::Factory& f,
                 const std::function<void(cli::Command&, const utils::Resource&)>& generic);

// Adds the row's words (path word, short name and its plural) to `cmd`'s
// aliases, leaving out its name and those it already has.
void AddRowAliases(cli::Command& cmd, const utils::Resource& row);

}  // namespace tq::cmd::kindcommands
