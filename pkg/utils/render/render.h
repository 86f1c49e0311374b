// The output renderer: a JSON text printed as it is ("json"), as YAML
// ("yaml"), or as an aligned table of columns found by path ("table", and
// "template", which prints the table too).
//
//   auto err = render::Render()
//                  ->Writer(&std::cout)
//                  .Format(format)
//                  .Resource(render::FromReader(&body))
//                  .Foreach("items")
//                  .Printer({render::Column("Name", "metadata.name"),
//                            render::Column("Age", "metadata.creationTimestamp",
//                                           {render::Age()})})
//                  .Do();
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/result.h"

namespace tq::utils::render {

inline constexpr Sentinel kErrNoWriter("no writer specified");
inline constexpr Sentinel kErrUnsupportedFormat("unsupported format");
inline constexpr Sentinel kErrInvalidReader("invalid io.Reader");
inline constexpr Sentinel kErrInvalidResource("invalid resource json");
inline constexpr Sentinel kErrMissingPath("missing path");

// The payload of a column failure; the error text is "invalid column: %s".
struct ErrInvalidColumn {
  std::string message;
};
Error InvalidColumn(std::string message);

// "json", "yaml", "table", "template".
const std::vector<std::string>& SupportedFormats();

using PrinterColumnFormatter = std::function<std::string(std::string_view)>;

struct ColumnDef {
  std::string name;
  // A path, or several separated by "||" tried left to right.
  std::string path;
  std::vector<PrinterColumnFormatter> formatters;
};
using PrinterColumnFunc = std::function<Result<std::shared_ptr<const ColumnDef>>()>;
using ResourceInputFunc = std::function<Result<std::string>()>;
// No choice values are defined and no filter is applied.
using FilterChoice = int;
using FilterFunc = std::function<FilterChoice(std::string_view)>;

class Interface {
 public:
  virtual ~Interface() = default;
  virtual Interface& DisableUpperCaseHeaders() = 0;
  // Writes the resource in the format chosen. A table gives the resource's
  // text up once its rows are read.
  virtual Result<void> Do() = 0;
  virtual Interface& FailOnMissing() = 0;
  virtual Interface& Filter(std::vector<FilterFunc> filters) = 0;
  virtual Interface& Foreach(std::string path) = 0;
  virtual Interface& Format(std::string format) = 0;
  virtual Interface& Printer(std::vector<PrinterColumnFunc> columns) = 0;
  virtual Interface& Resource(const ResourceInputFunc& input) = 0;
  virtual Interface& ShowHeaders(bool show) = 0;
  virtual Interface& Unknown(std::string placeholder) = 0;
  // How the resource's text is checked to be JSON before a table or JSON
  // is printed (for a check that ran while the text arrived); IsValid
  // unless set.
  virtual Interface& Validity(std::function<bool(std::string_view)> valid) = 0;
  virtual Interface& Writer(std::ostream* out) = 0;
};

// Format "table", headers on, standard output, placeholder "Unknown".
std::unique_ptr<Interface> Render();

// FromStruct (a value as JSON) is in from_struct.h, apart from the codec.
// The whole stream's text; null gives "invalid io.Reader".
ResourceInputFunc FromReader(std::istream* in);

// A column checked when the renderer takes it: an empty name fails with
// "no name", an empty formatter with "formatter method is nil".
PrinterColumnFunc Column(std::string name, std::string path,
                         std::vector<PrinterColumnFormatter> formatters = {});

// An RFC 3339 time as its age ("Invalid" when it does not parse); now is
// taken from `clock` (the real clock when null).
PrinterColumnFormatter Age(const Clock* clock = nullptr);
// A JSON list of {kind,name} as "kind:name ..." ("None" when empty or bad).
PrinterColumnFormatter Subjects();
// A namespace as its workspace key ("ws-" removed).
PrinterColumnFormatter NamespaceWorkspace();
PrinterColumnFormatter Default(std::string value);
PrinterColumnFormatter IfEqualOr(std::string match, std::string result, std::string alternative);

// The short age form of a duration ("90s", "9m", "3y10d", "<invalid>").
std::string HumanDuration(std::chrono::nanoseconds d);
// Whether a column path means the row itself.
bool IsDocumentPath(std::string_view path);

}  // namespace tq::utils::render
