/*
 * Runs a pick list on the console until an item is chosen or reading ends. RunCursorAt builds the
 * list and templates, opens the reader and hands it a listener that does the work: it applies a
 * key to the list or the search text, then redraws everything through the screen buffer. The
 * listener and the code after the loop share the list, the search cursor and the buffer. When
 * reading stops, the drawing is replaced or erased, the console cursor is shown again and the
 * reader is closed.
 */
#include "veskel/select.h"

#include <fmt/format.h>

#include <sstream>

#include "lib/template/gofmt.h"
#include "lib/term/reader.h"
#include "lib/text/tabwriter.h"
#include "veskel/render.h"
#include "veskel/screenbuf/screenbuf.h"
#include "veskel/veskel.h"

namespace tq::veskel {
namespace {

constexpr std::string_view kUp = "\u2191";
constexpr std::string_view kDown = "\u2193";

// The screen buffer refuses line breaks, so text of several rows is cut here. Empty rows are kept:
// a text ending in a newline yields a last empty line, and an empty text yields one empty line.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = s.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

SelectKeys DefaultSelectKeys() {
  return SelectKeys{
      .Next = {term::kKeyDown, "j"},
      .Prev = {term::kKeyUp, "k"},
      .PageUp = {term::kKeyLeft, "h"},
      .PageDown = {term::kKeyRight, "l"},
      .Search = {U'/', "/"},
  };
}

// Fills empty templates with defaults and compiles them. The defaults are written into the shared
// Templates object, so the caller and later runs with the same object see them filled in.
Result<void> Select::prepareTemplates() {
  if (!Templates) Templates = std::make_shared<SelectTemplates>();
  SelectTemplates& t = *Templates;
  if (!t.FuncMap) t.FuncMap = DefaultFuncMap();
  Style faint = Styler({FGFaint});
  // Format strings double each brace: four in a row come out as two, so this becomes the icon
  // followed by {{.}} and a colon.
  if (t.Label.empty()) t.Label = fmt::format("{} {{{{.}}}}: ", IconInitial);
  if (t.Active.empty()) t.Active = fmt::format("{} {{{{ . | underline }}}}", IconSelect);
  if (t.Inactive.empty()) t.Inactive = "  {{.}}";
  if (t.Selected.empty()) {
    t.Selected = fmt::format("{} {{{{ . | faint }}}}", Styler({FGGreen})(IconGood));
  }
  if (t.Help.empty()) {
    t.Help = fmt::format(
        "{} {{{{ .NextKey | faint }}}} {{{{ .PrevKey | faint }}}} {{{{ .PageDownKey | faint }}}} "
        "{{{{ .PageUpKey | faint }}}} {{{{ if .Search }}}} {} {{{{ .SearchKey | faint }}}} {}"
        "{{{{ end }}}}",
        faint("Use the arrow keys to navigate:"), faint("and"), faint("toggles search"));
  }
  TQ_ASSIGN_OR_RETURN(t.label, ParseTemplate("label", t.Label, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.active, ParseTemplate("active", t.Active, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.inactive, ParseTemplate("inactive", t.Inactive, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.selected, ParseTemplate("selected", t.Selected, *t.FuncMap));
  if (!t.Details.empty()) {
    TQ_ASSIGN_OR_RETURN(t.details, ParseTemplate("details", t.Details, *t.FuncMap));
  }
  TQ_ASSIGN_OR_RETURN(t.help, ParseTemplate("help", t.Help, *t.FuncMap));
  return {};
}

Result<Select::Chosen> Select::RunCursorAt(std::int64_t cursor_pos, std::int64_t scroll) {
  if (Size == 0) Size = 5;
  // The list and the templates are built before the reader is opened, so a bad size, a bad item
  // value or a parse error returns with the console untouched.
  TQ_ASSIGN_OR_RETURN(list, list::List::New(Items, Size));
  list->searcher = Searcher;
  if (!Keys) Keys = DefaultSelectKeys();
  TQ_TRY(prepareTemplates());
  const SelectTemplates& tpl = *Templates;
  const SelectKeys& keys = *Keys;

  TQ_ASSIGN_OR_RETURN(auto reader, term::Reader::Open(term::Stdio{Stdin, Stdout}));
  term::Output& out = reader->Out();
  (void)out.Write(term::kHideCursor);
  screenbuf::ScreenBuf sb(out);
  Cursor search = NewCursor("", Pointer, false);

  const bool searchable = static_cast<bool>(Searcher);
  bool search_mode = StartInSearchMode;
  list::List& l = *list;
  l.SetCursor(cursor_pos);
  l.SetStart(scroll);

  tmpl::Value help_data = {
      {"NextKey", keys.Next.Display},
      {"PrevKey", keys.Prev.Display},
      {"PageDownKey", keys.PageDown.Display},
      {"PageUpKey", keys.PageUp.Display},
      {"Search", searchable},
      {"SearchKey", keys.Search.Display},
  };

  auto details = [&](const tmpl::Value& item) -> std::vector<std::string> {
    if (!tpl.details) return {};
    std::ostringstream buf;
    text::TabWriter w(buf, 0, 0, 8, ' ', 0, true);
    auto rendered = tpl.details->Execute(item);
    w.Write(rendered ? *rendered : tmpl::FormatValue(item));
    (void)w.Flush();
    return SplitLines(buf.str());
  };

  // Called once before the first key and then for the keys that follow. It returns an empty line
  // each time, so the reader collects no text of its own and line holds only what was just typed;
  // the search text lives in search.
  auto listener = [&](const std::u32string& line, int pos, char32_t key) -> term::ListenResult {
    (void)pos;
    if (key == term::kKeyEnter) return {U"", 0, false};
    // Codes from Keys act in both modes, the fixed letters h, j, k and l only outside search mode.
    // Inside it the letters fall through to the last branch and are typed.
    if (key == keys.Next.Code || (key == U'j' && !search_mode)) {
      l.Next();
    } else if (key == keys.Prev.Code || (key == U'k' && !search_mode)) {
      l.Prev();
    } else if (key == keys.Search.Code) {
      if (searchable) {
        if (search_mode) {
          search_mode = false;
          search.Replace(U"");
          l.CancelSearch();
        } else {
          search_mode = true;
        }
      }
    } else if (key == term::kKeyBackspace) {
      if (searchable && search_mode) {
        search.Backspace();
        // Deleting the last character ends the filter but not the search mode, so the whole list
        // is back and typing can go on.
        if (!search.input.empty()) {
          l.Search(search.Get());
        } else {
          l.CancelSearch();
        }
      }
    } else if (key == keys.PageUp.Code || (key == U'h' && !search_mode)) {
      l.PageUp();
    } else if (key == keys.PageDown.Code || (key == U'l' && !search_mode)) {
      l.PageDown();
    } else if (searchable && search_mode) {
      search.Update(line);
      l.Search(search.Get());
    }

    if (search_mode) {
      (void)sb.Write("Search: " + search.Format());
    } else if (!HideHelp) {
      (void)sb.Write(Render(*tpl.help, help_data));
    }
    (void)sb.Write(Render(*tpl.label, Label));
    auto [page, active] = l.Items();
    for (std::size_t i = 0; i < page.size(); ++i) {
      std::string_view marker = " ";
      // The marks show that rows are hidden above or below the page; the other rows get a blank of
      // the same width, which keeps the items aligned.
      if (i == 0) {
        if (l.CanPageUp()) marker = kUp;
      } else if (i == page.size() - 1) {
        if (l.CanPageDown()) marker = kDown;
      }
      const tmpl::Template& t =
          static_cast<std::int64_t>(i) == active ? *tpl.active : *tpl.inactive;
      (void)sb.Write(std::string(marker) + " " + Render(t, *page[i]));
    }
    // With no match there is no active row, and the index must not be used on the page.
    if (active == list::NotFound) {
      (void)sb.Write("");
      (void)sb.Write("No results");
    } else {
      for (const auto& d : details(*page[static_cast<std::size_t>(active)])) (void)sb.Write(d);
    }
    (void)sb.Flush();
    return {U"", 0, true};
  };

  for (;;) {
    auto line = reader->ReadLine(listener);
    if (!line) {
      Error err = ReaderEndError(line.error());
      // Resetting and writing one empty line erases the list and leaves a blank row in its place.
      sb.Reset();
      (void)sb.Write("");
      (void)sb.Flush();
      (void)out.Write(term::kShowCursor);
      reader->Close();
      return err;
    }
    // Enter with no match selects nothing: the loop reads on with the same listener, so search
    // text and filter are kept.
    if (l.Items().second != list::NotFound) break;
  }

  auto [page, active] = l.Items();
  const tmpl::Value& item = *page[static_cast<std::size_t>(active)];
  if (HideSelected) {
    // No line is written here that would trigger the erasing, so Clear is called directly.
    sb.Reset();
    (void)sb.Clear();
    (void)sb.Flush();
  } else {
    sb.Reset();
    (void)sb.Write(Render(*tpl.selected, item));
    (void)sb.Flush();
  }
  (void)out.Write(term::kShowCursor);
  reader->Close();
  // The index counts among all items, not among the matches of a search.
  return Chosen{l.Index(), tmpl::FormatValue(item)};
}

}  // namespace tq::veskel
