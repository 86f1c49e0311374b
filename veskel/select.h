// A pick list over any list of items: a page at a time, keys to move and
// page, an optional incremental search, a help line and a details panel for
// the item under the cursor.
//
//   veskel::Select s;
//   s.Label = "Which namespace would you like to use";
//   s.Items = claims;  // a JSON array
//   auto [index, text] = *s.RunCursorAt(0, 0);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/result.h"
#include "lib/template/template.h"
#include "lib/term/term.h"
#include "veskel/cursor.h"
#include "veskel/list/list.h"

namespace tq::veskel {

struct Key {
  char32_t Code = 0;
  std::string Display;
};

struct SelectKeys {
  Key Next, Prev, PageUp, PageDown, Search;
};
// Down, up, left and right arrows and "/", shown as j, k, h, l and /.
SelectKeys DefaultSelectKeys();

struct SelectTemplates {
  std::string Label;
  std::string Active;
  std::string Inactive;
  std::string Selected;
  std::string Details;
  std::string Help;
  std::optional<tmpl::FuncMap> FuncMap;

  std::optional<tmpl::Template> label, active, inactive, selected, details, help;
};

struct Select {
  tmpl::Value Label;
  tmpl::Value Items;  // an array; each element is one item
  int Size = 0;       // rows per page; 0 means 5
  bool IsVimMode = false;
  bool HideHelp = false;
  bool HideSelected = false;
  std::shared_ptr<SelectTemplates> Templates;
  std::optional<SelectKeys> Keys;
  list::Searcher Searcher;
  bool StartInSearchMode = false;
  veskel::Pointer Pointer;
  term::KeySource* Stdin = nullptr;  // the console when null
  term::Output* Stdout = nullptr;

  std::optional<list::List> list;

  struct Chosen {
    std::int64_t Index = 0;  // among all items
    std::string Text;        // the item as %v prints it
  };
  Result<Chosen> RunCursorAt(std::int64_t cursor, std::int64_t scroll);
  Result<Chosen> Run() { return RunCursorAt(0, 0); }

  Result<void> prepareTemplates();
};

}  // namespace tq::veskel
