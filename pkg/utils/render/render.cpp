#include "pkg/utils/render/render.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "lib/base/context.h"
#include "lib/base/json_text.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/json/json.h"
#include "lib/text/tabwriter.h"
#include "lib/yaml/yaml.h"
#include "pkg/utils/jsonpath/jsonpath.h"
#include "pkg/utils/render/multiget.h"

namespace tq::utils::render {

namespace jp = ::tq::utils::jsonpath;

Error InvalidColumn(std::string message) {
  std::string text = "invalid column: " + message;
  return Error::WithPayload(std::move(text), ErrInvalidColumn{std::move(message)});
}

const std::vector<std::string>& SupportedFormats() {
  static const std::vector<std::string> formats = {"json", "yaml", "table", "template"};
  return formats;
}

bool IsDocumentPath(std::string_view path) { return path == "."; }

namespace {

std::vector<std::string_view> SplitAlternatives(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = path.find("||");
    if (at == std::string_view::npos) {
      out.push_back(path);
      return out;
    }
    out.push_back(path.substr(0, at));
    path.remove_prefix(at + 2);
  }
}

// A table's cells, aligned as the aligning writer does (columns as wide as
// their widest cell plus 4, a column empty in every line dropped). Every
// line has one cell per column, so each column is one block over all lines
// and its width is taken as the cells come in. A cell is kept where it is
// when its text outlives the table (the answer's own bytes), so the table
// adds little to the answer in memory. A cell with bytes the writer
// interprets (tabs, line ends, its escape) sends the whole table through
// the writer instead.
class Table {
 public:
  static constexpr std::size_t kPadding = 4;

  explicit Table(std::size_t columns) : columns_(columns), widths_(columns, 0), kept_(columns) {}

  // A cell of the line being built, its text copied unless `lasting`; the
  // line counts once Commit is called.
  void Add(std::string_view cell, bool lasting) {
    const char* data = cell.data();
    if (!lasting && !cell.empty()) {
      if (text_.empty() || text_.back().size() + cell.size() > text_.back().capacity()) {
        text_.emplace_back().reserve(std::max(kPiece, cell.size()));
      }
      data = text_.back().data() + text_.back().size();
      text_.back() += cell;  // within the piece's room: earlier cells stay put
    }
    const char* end = cell.data() + cell.size();
    std::size_t width = cell.size();
    if (json_text::AsciiStop<false>(cell.data(), end) != end) {
      width = text::TextWidth(cell);
      for (char c : cell) {
        if (c == '\t' || c == '\v' || c == '\n' || c == '\f' || c == text::TabWriter::kEscape) {
          plain_ = false;
        }
      }
    }
    if (cells_ % kBlock == 0 && cells_ / kBlock == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<Cell[]>(kBlock));
    }
    At(cells_++) = {data, static_cast<std::uint32_t>(cell.size()),
                    static_cast<std::uint32_t>(width)};
  }
  // The line's cells are all added: its widths count.
  void Commit() {
    const std::size_t first = lines_ * columns_;
    for (std::size_t c = 0; c + 1 < columns_; ++c) {
      const Cell& cell = At(first + c);
      widths_[c] = std::max<std::size_t>(widths_[c], cell.width + kPadding);
      if (cell.size > 0) kept_[c] = true;
    }
    ++lines_;
  }
  // Drops the cells added since the last Commit (their copies stay unused).
  void Rollback() { cells_ = lines_ * columns_; }

  // Writes the lines in order.
  Result<void> WriteTo(std::ostream& out) {
    if (!plain_) return WriteThroughWriter(out);
    std::string buf;
    buf.reserve(kOut + kOut / 2);
    for (std::size_t i = 0; i < cells_; ++i) {
      const Cell& c = At(i);
      const std::size_t col = i % columns_;
      buf.append(c.data, c.size);
      if (col + 1 == columns_) {
        buf += '\n';
        if (buf.size() >= kOut) Drain(out, buf);
      } else if (kept_[col] && widths_[col] > c.width) {
        buf.append(widths_[col] - c.width, ' ');
      }
    }
    Drain(out, buf);
    out.flush();
    if (!out) return Error("write error");
    return Ok();
  }

 private:
  struct Cell {
    const char* data;
    std::uint32_t size;   // bytes
    std::uint32_t width;  // characters
  };

  Cell& At(std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }

  static void Drain(std::ostream& out, std::string& buf) {
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.clear();
  }

  // The lines as the aligning writer takes them: an empty cell ends with
  // "\v" rather than a tab, so that a column empty in every line is dropped.
  Result<void> WriteThroughWriter(std::ostream& out) {
    text::TabWriter tw(out, 0, 10, static_cast<int>(kPadding), ' ',
                       text::TabWriter::kDiscardEmptyColumns);
    std::string line;
    for (std::size_t i = 0; i < cells_; ++i) {
      const Cell& c = At(i);
      line.append(c.data, c.size);
      if (i % columns_ + 1 == columns_) {
        line += '\n';
        tw.Write(line);
        line.clear();
      } else {
        line += c.size == 0 ? '\v' : '\t';
      }
    }
    return tw.Flush();
  }

  static constexpr std::size_t kPiece = 64 << 10, kOut = 64 << 10, kBlock = 4096;
  std::size_t columns_;
  std::vector<std::string> text_;  // copied cells, back to back
  // The cells, columns_ per line, in blocks that stay put as they grow.
  std::vector<std::unique_ptr<Cell[]>> blocks_;
  std::size_t cells_ = 0;
  std::vector<std::size_t> widths_;
  std::vector<bool> kept_;  // a column with a non-empty cell
  std::size_t lines_ = 0;
  bool plain_ = true;
};

class Renderer final : public Interface {
 public:
  Interface& DisableUpperCaseHeaders() override {
    disable_case_ = true;
    return *this;
  }
  Interface& FailOnMissing() override {
    fail_missing_ = true;
    return *this;
  }
  Interface& Filter(std::vector<FilterFunc> filters) override {
    for (auto& f : filters) filters_.push_back(std::move(f));
    return *this;
  }
  Interface& Foreach(std::string path) override {
    foreach_ = std::move(path);
    return *this;
  }
  Interface& Format(std::string format) override {
    if (format.empty()) format = "table";
    bool known = false;
    for (const auto& f : SupportedFormats()) known = known || f == format;
    if (!known) err_ = Error(kErrUnsupportedFormat);
    format_ = std::move(format);
    return *this;
  }
  Interface& Printer(std::vector<PrinterColumnFunc> columns) override {
    for (const auto& fn : columns) {
      if (!fn) {
        err_ = InvalidColumn("print column method is nil");
        return *this;
      }
      auto column = fn();
      if (!column) {
        err_ = InvalidColumn(column.error().Text());
        return *this;
      }
      columns_.push_back(std::move(*column));
    }
    return *this;
  }
  Interface& Resource(const ResourceInputFunc& input) override {
    if (!input) {
      err_ = Error(kErrInvalidReader);
      return *this;
    }
    auto text = input();
    if (!text) {
      err_ = std::move(text).error();
    } else {
      resource_ = std::move(*text);
    }
    return *this;
  }
  Interface& ShowHeaders(bool show) override {
    show_headers_ = show;
    return *this;
  }
  Interface& Unknown(std::string placeholder) override {
    unknown_ = std::move(placeholder);
    return *this;
  }
  Interface& Validity(std::function<bool(std::string_view)> valid) override {
    valid_ = std::move(valid);
    return *this;
  }
  Interface& Writer(std::ostream* out) override {
    if (out == nullptr) err_ = Error(kErrNoWriter);
    writer_ = out;
    return *this;
  }

  Result<void> Do() override {
    if (err_) return *err_;
    if (resource_.empty()) return Ok();
    if (writer_ == nullptr) return Error(kErrNoWriter);
    if (format_ == "yaml") return RenderYAML();
    if (!(valid_ ? valid_(resource_) : jp::IsValid(resource_))) return Error(kErrInvalidResource);
    if (format_ == "json") return RenderJSON();
    return RenderTable();
  }

 private:
  Result<void> RenderJSON() {
    writer_->write(resource_.data(), static_cast<std::streamsize>(resource_.size()));
    return Ok();
  }

  // Strict JSON is checked by the converter's own reader on the way; only
  // other text needs the validity check before the YAML reader takes it.
  Result<void> RenderYAML() {
    auto write = [this](std::string_view piece) {
      writer_->write(piece.data(), static_cast<std::streamsize>(piece.size()));
    };
    TQ_ASSIGN_OR_RETURN(bool done, yaml::JSONToYAMLStreamIfJSON(resource_, write));
    if (done) return Ok();
    if (!jp::IsValid(resource_)) return Error(kErrInvalidResource);
    TQ_ASSIGN_OR_RETURN(std::string out, yaml::JSONToYAML(resource_));
    write(out);
    return Ok();
  }

  std::vector<std::string> ColumnHeaders() const {
    std::vector<std::string> out;
    for (const auto& c : columns_)
      out.push_back(disable_case_ ? c->name : strings::ToUpper(c->name));
    return out;
  }

  Result<void> RenderTable() {
    if (columns_.empty()) return Ok();
    Table table(columns_.size());
    Result<void> result = FillTable(table);
    // The table is written at once, also ahead of a failure; its cells may
    // be the answer's bytes, so the answer goes only after.
    (void)table.WriteTo(*writer_);
    std::string().swap(resource_);
    return result;
  }

  Result<void> FillTable(Table& table) {
    if (show_headers_) {
      for (const std::string& h : ColumnHeaders()) table.Add(h, false);
      table.Commit();
    }
    PlanColumns();
    std::string_view doc = resource_;
    while (!doc.empty() && static_cast<unsigned char>(doc.front()) <= ' ') doc.remove_prefix(1);
    std::optional<std::vector<std::string>> foreach_keys;
    if (!foreach_.empty()) foreach_keys = KeyPath(foreach_);
    if (doc.empty() || doc.front() != '{' || (!foreach_.empty() && !foreach_keys)) {
      return FillTableByQuery(table);
    }
    if (foreach_keys && foreach_keys->size() == 1) {
      // The common case ("items"): the list is read from where it starts,
      // in the same pass as its rows.
      std::optional<std::size_t> start = MemberStart(doc, foreach_keys->front());
      if (!start) return Ok();
      doc.remove_prefix(*start);
      if (doc.front() != '[') {
        std::size_t end = 0;
        SkipJSON(doc, &end);
        doc = doc.substr(0, end);
      }
      if (doc == "null") return Ok();
    } else if (foreach_keys) {
      std::vector<std::vector<std::string>> paths{*foreach_keys};
      MultiGet get(paths);
      const MultiGet::Result found = get.Run(doc)[0];
      if (found.state == MultiGet::State::kAsk) return FillTableByQuery(table);
      if (found.state == MultiGet::State::kMissing || found.value == "null") return Ok();
      doc = found.value;
    }
    if (doc.front() != '[') return RenderRow(table, doc, nullptr);
    // Each item's text in turn, without a copy of the list; `doc` may run
    // on past the list's ']'.
    std::size_t i = 1;
    while (i < doc.size()) {
      char c = doc[i];
      if (static_cast<unsigned char>(c) <= ' ' || c == ',') {
        ++i;
        continue;
      }
      if (c == ']') break;
      std::size_t used = 0;
      TQ_TRY(RenderRow(table, doc.substr(i), &used));
      i += used;
    }
    return Ok();
  }

  // The path query over the whole document (paths of other forms).
  Result<void> FillTableByQuery(Table& table) {
    jp::Value doc = jp::Parse(resource_);
    if (!foreach_.empty()) {
      doc = doc.Get(foreach_);
      if (!doc.Exists() || doc.type == ::tq::jsonpath::Type::kNull) return Ok();
    }
    if (doc.IsArray()) {
      for (const jp::Value& row : doc.Array()) TQ_TRY(RenderColumn(table, row, nullptr));
      return Ok();
    }
    return RenderColumn(table, doc, nullptr);
  }

  // The key paths of all columns' alternatives, read from each row in one
  // pass (when every column has that form).
  void PlanColumns() {
    alternatives_.clear();
    for (const auto& col : columns_) alternatives_.push_back(SplitAlternatives(col->path));
    plan_.clear();
    key_paths_.clear();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      std::vector<std::size_t> alts;
      if (!IsDocumentPath(columns_[c]->path)) {
        for (std::string_view alt : alternatives_[c]) {
          std::optional<std::vector<std::string>> keys = KeyPath(alt);
          if (!keys) {
            plan_.clear();
            key_paths_.clear();
            return;
          }
          alts.push_back(key_paths_.size());
          key_paths_.push_back(std::move(*keys));
        }
      }
      plan_.push_back(std::move(alts));
    }
  }

  // With `used`, `text` starts with the row and may run on past it; `*used`
  // is then set to the row's length.
  Result<void> RenderRow(Table& table, std::string_view text, std::size_t* used) {
    if (plan_.empty() || text.front() != '{') {
      if (used != nullptr) {
        *used = 0;
        SkipJSON(text, used);
        text = text.substr(0, *used);
      }
      return RenderColumn(table, jp::Parse(text), nullptr);
    }
    if (!row_get_) row_get_.emplace(key_paths_);
    const std::vector<MultiGet::Result>& found = row_get_->Run(text, used);
    if (used != nullptr) text = text.substr(0, *used);
    Row row{text, found, {}};
    return RenderColumn(table, jp::Value{}, &row);
  }

  // A row read in one pass: each alternative's value, or the query to ask.
  struct Row {
    std::string_view text;
    const std::vector<MultiGet::Result>& found;
    std::optional<jp::Value> parsed;
    const jp::Value& Parsed() {
      if (!parsed) parsed = jp::Parse(text);
      return *parsed;
    }
  };

  // One row's cells; from `fast` when given, else from `row`. A failed row
  // adds no cells.
  Result<void> RenderColumn(Table& table, const jp::Value& row, Row* fast) {
    Result<void> result = AddCells(table, row, fast);
    if (result) {
      table.Commit();
    } else {
      table.Rollback();
    }
    return result;
  }

  Result<void> AddCells(Table& table, const jp::Value& row, Row* fast) {
    const bool whole = IsDocumentPath(columns_.front()->path);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const ColumnDef& col = *columns_[i];
      // A cell's text stays in the answer where it can; `cell_`, reused
      // from cell to cell, holds it otherwise.
      std::string& cell = cell_;
      std::string_view text;
      bool lasting = true;  // `text` is the answer's or the placeholder
      bool found = whole;
      if (whole) {
        if (fast != nullptr) {
          text = fast->text;
        } else {
          cell = row.String();
          text = cell;
          lasting = false;
        }
      } else if (fast != nullptr) {
        std::size_t k = 0;
        for (std::string_view alt : alternatives_[i]) {
          const MultiGet::Result& r = fast->found[plan_[i][k++]];
          if (r.state == MultiGet::State::kMissing) continue;
          // Most cells are strings without escapes: their text as it stands.
          if (r.state == MultiGet::State::kFound && r.value.size() >= 2 && r.value.front() == '"' &&
              r.value.find('\\') == std::string_view::npos) {
            text = r.value.substr(1, r.value.size() - 2);
            found = true;
            break;
          }
          // Objects, arrays and the literals print as their text.
          if (r.state == MultiGet::State::kFound &&
              (r.value.front() == '{' || r.value.front() == '[' || r.value == "true" ||
               r.value == "false")) {
            text = r.value;
            found = true;
            break;
          }
          jp::Value v =
              r.state == MultiGet::State::kFound ? jp::Parse(r.value) : fast->Parsed().Get(alt);
          if (v.Exists()) {
            cell = v.String();
            text = cell;
            lasting = false;
            found = true;
            break;
          }
        }
      } else {
        for (std::string_view alt : alternatives_[i]) {
          jp::Value v = row.Get(alt);
          if (v.Exists()) {
            cell = v.String();
            text = cell;
            lasting = false;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        if (fail_missing_) return Error(kErrMissingPath);
        text = unknown_;
      }
      for (const auto& f : col.formatters) {
        cell = f(text);
        text = cell;
        lasting = false;
      }
      table.Add(text, lasting);
    }
    return Ok();
  }

  std::vector<std::vector<std::string_view>> alternatives_;  // per column: its paths
  std::vector<std::vector<std::size_t>> plan_;               // per column: its alternatives' paths
  std::vector<std::vector<std::string>> key_paths_;
  std::optional<MultiGet> row_get_;  // reused by every row
  std::string cell_;                 // a cell's text, when it is not the answer's
  std::vector<std::shared_ptr<const ColumnDef>> columns_;
  bool disable_case_ = false;
  std::optional<Error> err_;
  bool fail_missing_ = false;
  std::vector<FilterFunc> filters_;
  std::string foreach_;
  std::string format_ = "table";
  std::string resource_;
  std::function<bool(std::string_view)> valid_;
  bool show_headers_ = true;
  std::string unknown_ = "Unknown";
  std::ostream* writer_ = &std::cout;
};

}  // namespace

std::unique_ptr<Interface> Render() { return std::make_unique<Renderer>(); }

ResourceInputFunc FromReader(std::istream* in) {
  return [in]() -> Result<std::string> {
    if (in == nullptr) return Error(kErrInvalidReader);
    std::string text((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    if (in->bad()) return Error("read error");
    return text;
  };
}

PrinterColumnFunc Column(std::string name, std::string path,
                         std::vector<PrinterColumnFormatter> formatters) {
  return [name = std::move(name), path = std::move(path),
          formatters = std::move(formatters)]() -> Result<std::shared_ptr<const ColumnDef>> {
    if (name.empty()) return InvalidColumn("no name");
    for (const auto& f : formatters) {
      if (!f) return InvalidColumn("formatter method is nil");
    }
    return std::make_shared<const ColumnDef>(ColumnDef{name, path, formatters});
  };
}

std::string HumanDuration(std::chrono::nanoseconds d) {
  using std::chrono::duration_cast;
  const int64_t seconds = duration_cast<std::chrono::seconds>(d).count();
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  if (seconds < 60 * 2) return fmt::format("{}s", seconds);
  const int64_t minutes = duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 10) {
    const int64_t s = seconds % 60;
    return s == 0 ? fmt::format("{}m", minutes) : fmt::format("{}m{}s", minutes, s);
  }
  if (minutes < 60 * 3) return fmt::format("{}m", minutes);
  const int64_t hours = duration_cast<std::chrono::hours>(d).count();
  if (hours < 8) {
    const int64_t m = minutes % 60;
    return m == 0 ? fmt::format("{}h", hours) : fmt::format("{}h{}m", hours, m);
  }
  if (hours < 48) return fmt::format("{}h", hours);
  if (hours < 8 * 24) {
    const int64_t h = hours % 24;
    return h == 0 ? fmt::format("{}d", hours / 24) : fmt::format("{}d{}h", hours / 24, h);
  }
  if (hours < 24 * 365 * 2) return fmt::format("{}d", hours / 24);
  if (hours < 24 * 365 * 8) {
    const int64_t days = (hours / 24) % 365;
    const int64_t years = hours / 24 / 365;
    return days == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, days);
  }
  return fmt::format("{}y", hours / 24 / 365);
}

PrinterColumnFormatter Age(const Clock* clock) {
  return [clock](std::string_view value) -> std::string {
    auto secs = ParseRFC3339(value);
    if (!secs) return "Invalid";
    const TimePoint now = clock != nullptr ? clock->Now() : RealClock().Now();
    if (auto t = ParseRFC3339Nano(value)) {
      return HumanDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(now - *t));
    }
    // Beyond the nanosecond range: saturate as the platform's durations do.
    auto now_s = std::chrono::time_point_cast<std::chrono::seconds>(now);
    const bool past = now_s >= *secs;
    return HumanDuration(past ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min());
  };
}

PrinterColumnFormatter Subjects() {
  return [](std::string_view value) -> std::string {
    auto parsed = json::Parse(value);
    if (!parsed || !(parsed->is_array() || parsed->is_null())) return "None";
    std::string out;
    for (const auto& e : *parsed) {
      std::string kind, name;
      if (e.is_object()) {
        for (const char* key : {"kind", "name", "workspace"}) {
          auto it = e.find(key);
          if (it != e.end() && !it->is_string() && !it->is_null()) return "None";
        }
        if (auto it = e.find("kind"); it != e.end() && it->is_string())
          kind = it->get<std::string>();
        if (auto it = e.find("name"); it != e.end() && it->is_string())
          name = it->get<std::string>();
      } else if (!e.is_null()) {
        return "None";
      }
      kind = strings::ToLower(kind);
      if (!out.empty()) out += ' ';
      out += kind + ":" + name;
    }
    return out.empty() ? "None" : out;
  };
}

PrinterColumnFormatter NamespaceWorkspace() {
  return [](std::string_view value) -> std::string {
    if (value.size() > 2 && value.starts_with("ws-")) value.remove_prefix(3);
    return std::string(value);
  };
}

PrinterColumnFormatter Default(std::string fallback) {
  return [fallback = std::move(fallback)](std::string_view value) -> std::string {
    return value.empty() ? fallback : std::string(value);
  };
}

PrinterColumnFormatter IfEqualOr(std::string match, std::string result, std::string alternative) {
  return [match = std::move(match), result = std::move(result),
          alternative = std::move(alternative)](std::string_view value) -> std::string {
    return value == match ? result : alternative;
  };
}

}  // namespace tq::utils::render
