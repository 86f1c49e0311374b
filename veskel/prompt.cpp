/*
 * Asks one question on the console and returns the typed text. Run compiles the templates, opens
 * the reader and lets a listener pass each key to a Cursor, validate the text and redraw. Enter
 * ends a read; text that fails validation starts another, with the error shown at the next redraw.
 * Once the reader is open, both ways out show the console cursor again and close the reader before
 * returning.
 */
#include "veskel/prompt.h"

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/term/reader.h"
#include "veskel/render.h"
#include "veskel/screenbuf/screenbuf.h"
#include "veskel/veskel.h"

namespace tq::veskel {

// Fills in only the texts left empty, then compiles all five. The texts stay in the shared
// Templates object, so another prompt using it finds them already set.
Result<void> Prompt::prepareTemplates() {
  if (!Templates) Templates = std::make_shared<PromptTemplates>();
  PromptTemplates& t = *Templates;
  if (!t.FuncMap) t.FuncMap = DefaultFuncMap();
  Style bold = Styler({FGBold});
  Style faint = Styler({FGFaint});
  // fmt turns four braces into two, so the template reads {{ . | bold }} between the marker and
  // the colon.
  if (t.Prompt.empty())
    t.Prompt = fmt::format("{} {{{{ . | bold }}}}{} ", bold(IconInitial), bold(":"));
  if (t.Confirm.empty()) {
    // The capital letter shows what an empty answer means.
    std::string hint = strings::ToLower(Default) == "y" ? "Y/n" : "y/N";
    t.Confirm =
        fmt::format("{} {{{{ . | bold }}}}? {} ", bold(IconInitial), faint("[" + hint + "]"));
  }
  if (t.Valid.empty()) t.Valid = fmt::format("{} {{{{ . | bold }}}}{} ", bold(IconGood), bold(":"));
  if (t.Invalid.empty()) {
    t.Invalid = fmt::format("{} {{{{ . | bold }}}}{} ", bold(IconBad), bold(":"));
  }
  if (t.ValidationError.empty()) t.ValidationError = "{{ \">>\" | red }} {{ . | red }}";
  if (t.Success.empty()) t.Success = fmt::format("{{{{ . | faint }}}}{} ", faint(":"));

  TQ_ASSIGN_OR_RETURN(t.prompt,
                      ParseTemplate("prompt", IsConfirm ? t.Confirm : t.Prompt, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.valid, ParseTemplate("valid", t.Valid, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.invalid, ParseTemplate("invalid", t.Invalid, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.validation, ParseTemplate("validation", t.ValidationError, *t.FuncMap));
  TQ_ASSIGN_OR_RETURN(t.success, ParseTemplate("success", t.Success, *t.FuncMap));
  return {};
}

Result<std::string> Prompt::Run() {
  if (!Label.is_string()) return Error(ErrAbort);
  // Runs before the console is opened, so a template that fails to parse leaves the terminal
  // untouched.
  TQ_TRY(prepareTemplates());
  const PromptTemplates& tpl = *Templates;
  const std::string label = Label.get<std::string>();

  TQ_ASSIGN_OR_RETURN(auto reader, term::Reader::Open(term::Stdio{stdin_, stdout_}));
  term::Output& out = reader->Out();
  (void)out.Write(term::kHideCursor);
  screenbuf::ScreenBuf sb(out);

  ValidateFunc validate =
      Validate ? Validate : [](const std::string&) -> Result<void> { return {}; };
  // A confirmation never shows its default in the input; an empty answer is weighed against
  // Default at the end.
  std::string start = IsConfirm ? std::string() : Default;
  Cursor cur = NewCursor(start, Pointer, !start.empty() && !AllowEdit);

  // Widths are counted apart from the rendered text, whose style codes take no room on screen.
  // "Name" gives 8, and a one-rune caret and three typed runes make 12.
  const std::int64_t label_count = static_cast<std::int64_t>(label.size()) + 4;
  const std::int64_t caret_count = static_cast<std::int64_t>(
      (cur.Caret ? cur.Caret : veskel::Pointer(DefaultCursor))(U"").size());
  std::optional<Error> waiting;

  auto listener = [&](const std::u32string& line, int pos, char32_t key) -> term::ListenResult {
    term::ListenResult r = cur.Listen(line, pos, key);
    // Enter ends the read without a redraw. The text lives in cur, which is why the listener hands
    // back an empty line in either case.
    if (!r.ok) return {U"", 0, false};
    auto valid = validate(cur.Get());
    // A plain question is drawn with the valid template while its text passes; the prompt template
    // is drawn only for confirmations.
    const tmpl::Template& head = !valid ? *tpl.invalid : (IsConfirm ? *tpl.prompt : *tpl.valid);
    std::string text = Render(head, Label);
    text += Mask != 0 ? cur.FormatMask(Mask) : cur.Format();
    sb.Reset();
    (void)sb.WriteLineWrap(text,
                           caret_count + label_count + static_cast<std::int64_t>(cur.input.size()));
    if (waiting) {
      (void)sb.WriteLineWrap(Render(*tpl.validation, tmpl::Value(waiting->Text())),
                             static_cast<std::int64_t>(waiting->Text().size()) + 3);
      waiting.reset();
    }
    (void)sb.FlushLineWrap();
    return {U"", 0, true};
  };

  std::optional<Error> read_error;
  for (;;) {
    auto line = reader->ReadLine(listener);
    if (!line) {
      read_error = line.error();
      break;
    }
    auto valid = validate(cur.Get());
    if (valid) break;
    // Kept for the listener, which draws it under the input once and then drops it, so the message
    // goes away at the redraw after that.
    waiting = valid.error();
  }

  if (read_error) {
    Error err = ReaderEndError(*read_error);
    sb.Reset();
    (void)out.Write(term::kShowCursor);
    reader->Close();
    return err;
  }

  std::string text = cur.Get();
  std::string shown = text;
  // One mask character for each rune; text itself keeps the real answer.
  if (Mask != 0) shown = Utf8(std::u32string(cur.input.size(), Mask));
  // The label stays in front of the answer: the row count below is that of
  // both together.
  std::string final_line = Render(*tpl.success, Label) + shown;
  std::optional<Error> result;
  if (IsConfirm) {
    std::string answer = strings::ToLower(text);
    // Only y or Y counts as yes, or an empty answer when Default is y; "yes" aborts.
    if (answer != "y" && !(strings::ToLower(Default) == "y" && answer.empty())) {
      final_line = Render(*tpl.invalid, Label);
      // Held back rather than returned here, so that the final line is drawn and the terminal
      // restored first.
      result = Error(ErrAbort);
    }
  }
  sb.Reset();
  (void)sb.WriteLineWrap(final_line, static_cast<std::int64_t>(label.size()) +
                                         static_cast<std::int64_t>(cur.input.size()) + 4);
  (void)sb.FlushLineWrap();
  (void)out.Write(term::kShowCursor);
  reader->Close();

  // Arrow keys typed on a pending default land in the text; never answer them.
  std::erase_if(text, [](char c) { return c == 16 || c == 14; });
  if (result) return *result;
  return text;
}

}  // namespace tq::veskel
