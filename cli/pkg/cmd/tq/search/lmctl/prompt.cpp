/*
 * Shows the tool's pick list through the terminal select component and returns the position of the
 * chosen row. The list's texts become template items, and the component's interrupt and abort
 * errors are translated into the tool's own.
 */
#include "cli/pkg/cmd/tq/search/lmctl/prompt.h"

#include "veskel/select.h"
#include "veskel/veskel.h"

namespace tq::cmd::search::lmctl {

Result<size_t> TerminalPrompter::Pick(const loamstack::cmd::PickList& list) {
  if (list.active.empty()) return Error("please provide options to select from");
  // The rows come drawn already; the templates only place them.
  veskel::Select s;
  s.Label = list.heading;
  s.Items = tmpl::Value::array();
  // Rows are added in list order, so the index the component returns is also an index into
  // list.active. inactive needs an entry for each active row, since at() throws on a shorter list,
  // while details may be shorter and then gives an empty text.
  for (size_t i = 0; i < list.active.size(); ++i) {
    s.Items.push_back(tmpl::Value{{"active", list.active[i]},
                                  {"inactive", list.inactive.at(i)},
                                  {"details", i < list.details.size() ? list.details[i] : ""}});
  }
  s.Size = list.size;
  s.HideHelp = true;
  s.HideSelected = true;
  auto templates = std::make_shared<veskel::SelectTemplates>();
  templates->Label = "{{ . }}";
  templates->Active = "{{ .active }}";
  templates->Inactive = "{{ .inactive }}";
  templates->Details = "{{ .details }}";
  s.Templates = templates;
  if (list.searcher) {
    // The lambda holds its own copy of the callback, so it does not depend on list.
    auto searcher = list.searcher;
    s.Searcher = [searcher](std::string_view input, std::int64_t index) {
      return searcher(std::string(input), static_cast<size_t>(index));
    };
  }
  s.Stdin = io_.In;
  s.Stdout = io_.Out;
  auto chosen = s.Run();
  if (!chosen) {
    if (IsTop(chosen.error(), veskel::ErrInterrupt)) return Error(loamstack::cmd::kErrInterrupt);
    if (IsTop(chosen.error(), veskel::ErrAbort)) return Error(loamstack::cmd::kErrAbort);
    return chosen.error();
  }
  return static_cast<size_t>(chosen->Index);
}

}  // namespace tq::cmd::search::lmctl
