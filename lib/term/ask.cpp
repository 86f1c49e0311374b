/*
 * Asks questions on a terminal by drawing, reading one key, changing the state and drawing again.
 * Confirmation, password and text input share AskLine and differ in hint, masking and the function
 * that turns text into an answer; the pick list has a loop of its own. Both loops draw through a
 * Frame, which remembers how many rows to erase, and call Finish before returning an answer or a
 * key-reading error so that later output starts on a new line.
 */
#include "lib/term/ask.h"

#include <algorithm>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/term/reader.h"
#include "lib/text/tabwriter.h"

namespace tq::term {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

// The closing reset turns off all styles, so a painted piece inside another would end the outer
// style too. Callers join pieces side by side instead.
std::string Paint(std::string_view style, std::string_view text) {
  std::string s(style);
  s += text;
  s += kReset;
  return s;
}

std::string Head(std::string_view message) {
  return Paint(kGreen, "?") + " " + Paint(kBold, message) + " ";
}

std::string ErrorLine(const Error& e) {
  return Paint(kRed, "X Sorry, your reply was invalid: " + e.Text());
}

std::string HelpLine(std::string_view help) { return Paint(kCyan, "i " + std::string(help)); }

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) utf8::AppendRune(out, r);
  return out;
}

// Works byte by byte. The cast is needed because tolower is undefined for negative char values,
// which the bytes of non-ASCII UTF-8 text may be.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One text line of typed characters; Backspace removes the last one.
struct LineEdit {
  // Held as code points, so Backspace removes a whole "é" and not one of its two bytes, and a
  // masked line shows one star for it.
  std::u32string text;
  bool Key(char32_t k) {
    if (k == kKeyBackspace) {
      if (!text.empty()) text.pop_back();
      return true;
    }
    if (k >= 0x20) {
      text.push_back(k);
      return true;
    }
    return false;
  }
};

// Shared loop of the text-like questions: draws, reads keys, validates.
template <class Convert>
auto AskLine(const std::string& message, const std::string& hint, const std::string& help,
             bool masked, const Validator& validate, const Stdio& io, Convert convert)
    -> Result<typename decltype(convert(std::string()))::value_type> {
  TQ_ASSIGN_OR_RETURN(auto reader, Reader::Open(io));
  Frame frame(reader->Out());
  LineEdit edit;
  std::optional<Error> problem;
  bool show_help = false;
  // The prompt goes last because the cursor stays at the end of the last line, which is where the
  // typed text grows.
  auto draw = [&]() -> std::vector<std::string> {
    std::vector<std::string> lines;
    if (problem) lines.push_back(ErrorLine(*problem));
    if (show_help) lines.push_back(HelpLine(help));
    std::string typed = masked ? std::string(edit.text.size(), '*') : Utf8(edit.text);
    std::string h = hint;
    if (!help.empty() && !show_help) h = "[? for help] " + h;
    lines.push_back(Head(message) + h + typed);
    return lines;
  };
  for (;;) {
    (void)frame.Draw(draw());
    auto key = reader->ReadKey();
    // A failed read is tested first, as there is no key to look at then. The state is drawn a last
    // time so that the typed line stays on the screen.
    if (!key || *key == kKeyInterrupt || *key == kKeyEnd) {
      (void)frame.Finish(draw());
      if (!key) return key.error();
      return Error(*key == kKeyInterrupt ? ErrInterrupt : ErrEndOfInput);
    }
    // "?" asks for help only as the first character, and only until the help is shown; in "a?" it
    // is ordinary text.
    if (*key == '?' && edit.text.empty() && !help.empty() && !show_help) {
      show_help = true;
      continue;
    }
    if (*key != kKeyEnter) {
      edit.Key(*key);
      continue;
    }
    auto answer = convert(Utf8(edit.text));
    if (!answer) {
      problem = answer.error();
      // Text that cannot be converted is dropped, so the next try starts on an empty line. An
      // answer refused by the validator below stays and can be edited.
      edit.text.clear();
      continue;
    }
    if (validate) {
      // The any holds exactly a bool or a std::string, so the validator must cast to that very
      // type.
      auto ok = validate(std::any(*answer));
      if (!ok) {
        problem = ok.error();
        continue;
      }
    }
    // Stays empty for a masked question, so not even the length of the password is left on the
    // final line.
    std::string shown;
    if constexpr (std::is_same_v<std::decay_t<decltype(*answer)>, bool>) {
      shown = *answer ? "Yes" : "No";
    } else if (!masked) {
      shown = *answer;
    }
    (void)frame.Finish({Head(message) + Paint(kCyan, shown)});
    return *answer;
  }
}

}  // namespace

// Starts from the last row of the old drawing: for 3 rows it clears and moves up twice, then
// clears the top row. With no rows it only returns to the left edge.
std::string Frame::Erase() const {
  std::string s = "\r";
  for (int i = 1; i < rows_; ++i) s += "\x1b[2K\x1b[1A";
  if (rows_ > 0) s += "\x1b[2K";
  return s;
}

Result<void> Frame::Draw(const std::vector<std::string>& lines) {
  int width = out_.Width() > 0 ? out_.Width() : 80;
  std::string s = Erase();
  int rows = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) s += "\r\n";
    s += lines[i];
    auto w = static_cast<int>(text::TextWidth(lines[i], true));
    // Rounds up to whole rows: a width of 45 on a 20-column console is (45 + 19) / 20 = 3 rows. An
    // empty line still takes one.
    rows += std::max(1, (w + width - 1) / width);
  }
  TQ_TRY(out_.Write(s));
  // Set only after the write succeeded, because Erase must know the rows that were really drawn.
  rows_ = rows;
  return {};
}

Result<void> Frame::Finish(const std::vector<std::string>& lines) {
  TQ_TRY(Draw(lines));
  // Makes the finished block permanent: a later Draw has no rows to clear and begins below it.
  rows_ = 0;
  return out_.Write("\r\n");
}

// cursor and top are positions in the filtered list, while shown maps them back to indices in
// q.Options, which is what the caller gets. An empty list is refused before the terminal is
// touched.
Result<int> AskSelect(const SelectQuestion& q, const Validator& validate, const Stdio& io) {
  if (q.Options.empty()) return Error("please provide options to select from");
  TQ_ASSIGN_OR_RETURN(auto reader, Reader::Open(io));
  Output& out = reader->Out();
  (void)out.Write(kHideCursor);
  // Its destructor brings the cursor back on each way out of the function. It is declared after
  // reader and so runs while the output still exists.
  struct ShowCursor {
    Output& out;
    ~ShowCursor() { (void)out.Write(kShowCursor); }
  } show{out};
  Frame frame(out);
  const int page = q.PageSize > 0 ? q.PageSize : 7;
  std::u32string filter;
  std::vector<int> shown;  // indices of the options that pass the filter
  int cursor = 0;          // into shown
  int top = 0;
  bool show_help = false;
  std::optional<Error> problem;
  auto refilter = [&] {
    shown.clear();
    std::string f = Lower(Utf8(filter));
    for (int i = 0; i < static_cast<int>(q.Options.size()); ++i) {
      if (f.empty() || Lower(q.Options[i]).find(f) != std::string::npos) shown.push_back(i);
    }
    cursor = 0;
    top = 0;
  };
  refilter();
  // The filter is still empty here, so positions in shown equal option indices and the index found
  // can serve as the cursor. A default that is not among the options leaves the cursor on the
  // first.
  if (!q.Default.empty()) {
    auto it = std::find(q.Options.begin(), q.Options.end(), q.Default);
    if (it != q.Options.end()) cursor = static_cast<int>(it - q.Options.begin());
  }
  auto lines = [&] {
    std::vector<std::string> l;
    if (problem) l.push_back(ErrorLine(*problem));
    if (show_help) l.push_back(HelpLine(q.Help));
    std::string hint = "[Use arrows to move, type to filter";
    if (!q.Help.empty() && !show_help) hint += ", ? for more help";
    hint += "]";
    l.push_back(Head(q.Message) + Utf8(filter) + " " + Paint(kCyan, hint));
    // Scrolls just far enough to keep the cursor in view: with 3 rows and the cursor at 4, top
    // becomes 2 and rows 2 to 4 are shown.
    if (cursor < top) top = cursor;
    if (cursor >= top + page) top = cursor - page + 1;
    for (int i = top; i < static_cast<int>(shown.size()) && i < top + page; ++i) {
      const std::string& o = q.Options[shown[i]];
      l.push_back(i == cursor ? Paint(kCyan, "> " + o) : "  " + o);
    }
    return l;
  };
  for (;;) {
    (void)frame.Draw(lines());
    auto key = reader->ReadKey();
    if (!key) {
      (void)frame.Finish({Head(q.Message)});
      return key.error();
    }
    const int n = static_cast<int>(shown.size());
    switch (*key) {
      case kKeyInterrupt:
      case kKeyEnd:
        (void)frame.Finish({Head(q.Message)});
        return Error(*key == kKeyInterrupt ? ErrInterrupt : ErrEndOfInput);
      case kKeyUp:
        // Adding n before the step back keeps the value from going negative: from 0 of 3 it goes
        // to 2. An empty list is left out, as % 0 is undefined.
        if (n > 0) cursor = (cursor + n - 1) % n;
        break;
      case kKeyDown:
        if (n > 0) cursor = (cursor + 1) % n;
        break;
      case kKeyLeft:
      case kKeyRight:
        break;
      case kKeyBackspace:
        // On an empty filter nothing happens, since refilter would move the cursor back to the
        // top.
        if (!filter.empty()) {
          filter.pop_back();
          refilter();
        }
        break;
      case kKeyEnter: {
        // Leaves the switch, not the loop, so Enter waits until the filter matches something.
        if (n == 0) break;
        OptionAnswer a{q.Options[shown[cursor]], shown[cursor]};
        if (validate) {
          auto ok = validate(std::any(a));
          if (!ok) {
            problem = ok.error();
            break;
          }
        }
        (void)frame.Finish({Head(q.Message) + Paint(kCyan, a.Value)});
        return a.Index;
      }
      default:
        // Unlike in the text questions, "?" opens the help even after other filter text; once the
        // help is shown it is a filter character.
        if (*key == '?' && !q.Help.empty() && !show_help) {
          show_help = true;
        } else if (*key >= 0x20) {
          filter.push_back(*key);
          refilter();
        }
    }
  }
}

// The answer is matched without regard to case, and an empty line takes the default. Other text
// gives an error that quotes it as typed, and AskLine asks again.
Result<bool> AskConfirm(const ConfirmQuestion& q, const Validator& validate, const Stdio& io) {
  std::string hint = q.Default ? "(Y/n) " : "(y/N) ";
  return AskLine(q.Message, hint, q.Help, false, validate, io,
                 [&](const std::string& text) -> Result<bool> {
                   std::string t = Lower(text);
                   if (t.empty()) return q.Default;
                   if (t == "y" || t == "yes") return true;
                   if (t == "n" || t == "no") return false;
                   return Errorf("\"{}\" is not a valid answer, please try again.", text);
                 });
}

Result<std::string> AskPassword(const PasswordQuestion& q, const Validator& validate,
                                const Stdio& io) {
  return AskLine(q.Message, "", q.Help, true, validate, io,
                 [](const std::string& text) -> Result<std::string> { return text; });
}

// An empty line is replaced before validation, so the validator sees the default and not the empty
// text.
Result<std::string> AskInput(const InputQuestion& q, const Validator& validate, const Stdio& io) {
  std::string hint = q.Default.empty() ? "" : "(" + q.Default + ") ";
  return AskLine(q.Message, hint, q.Help, false, validate, io,
                 [&](const std::string& text) -> Result<std::string> {
                   if (text.empty()) return q.Default;
                   return text;
                 });
}

}  // namespace tq::term
