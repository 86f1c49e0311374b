// Fetches one object or the list of a registry row and prints it with the
// row's columns: the whole of a plain `get <kind> [NAME]` listing; and the
// printing step that every listing shares.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/http/body_watcher.h"
#include "pkg/utils/render/render.h"

namespace tq::client {
class RestInterface;
}

namespace tq::cmd::utils {

class Factory;
struct Resource;

Result<void> GetAndRenderRow(Factory& f, std::string_view row_name, const std::string& name,
                             const std::string& output, bool headers);

// Checks that a large answer is JSON on a thread of its own while it
// arrives, so that the check costs the listing next to nothing after the
// last byte. Watch the request with it (declared before the request, which
// resets it when the body goes without being taken), then judge the body
// taken, unchanged, with Finish (any other text is checked whole). Stop
// before a taken body is changed or goes unjudged.
class JsonAsItArrives final : public http::BodyWatcher {
 public:
  JsonAsItArrives();
  JsonAsItArrives(const JsonAsItArrives&) = delete;
  JsonAsItArrives& operator=(const JsonAsItArrives&) = delete;
  ~JsonAsItArrives() override;
  void Grow(std::string_view body) override;
  void Reset() override;
  bool Finish(std::string_view all);
  // Ends the reading of the text; Finish then checks what is left.
  void Stop();

 private:
  struct Check;
  std::unique_ptr<Check> check_;
};

// Prints an answer in the output format: with `list`, one line per entry
// of its "items"; else the object itself.
// With `check`, the body is the one that watched request handed back.
Result<void> RenderAnswer(std::ostream& out, std::string body,
                          std::vector<::tq::utils::render::PrinterColumnFunc> columns,
                          const std::string& output, bool headers, bool list,
                          JsonAsItArrives* check = nullptr);

// Sends the GET and prints its answer with the row's columns, and a
// "Workspace" column when listing across workspaces; `list` for a
// collection.
Result<void> GetAndRenderWithRow(Factory& f, const Resource& row, client::RestInterface& req,
                                 const std::string& output, bool headers, bool all_workspaces,
                                 bool list);

}  // namespace tq::cmd::utils
