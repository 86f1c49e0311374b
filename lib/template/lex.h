// The template lexer (internal to lib/template): text/template's items,
// with its line counting and delimiter rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq::tmpl::parse {

enum ItemType {
  kItemError,
  kItemBool,
  kItemChar,
  kItemCharConstant,
  kItemComment,
  kItemComplex,
  kItemAssign,
  kItemDeclare,
  kItemEOF,
  kItemField,
  kItemIdentifier,
  kItemLeftDelim,
  kItemLeftParen,
  kItemNumber,
  kItemPipe,
  kItemRawString,
  kItemRightDelim,
  kItemRightParen,
  kItemSpace,
  kItemString,
  kItemText,
  kItemVariable,
  kItemKeyword,
  kItemBlock,
  kItemBreak,
  kItemContinue,
  kItemDot,
  kItemDefine,
  kItemElse,
  kItemEnd,
  kItemIf,
  kItemNil,
  kItemRange,
  kItemTemplate,
  kItemWith,
};

struct Item {
  ItemType type = kItemEOF;
  size_t pos = 0;
  std::string val;
  int line = 0;

  // As Go's item.String: EOF, the error text, <keyword>, or the quoted
  // value cut at 10 runes.
  std::string String() const;
};

// Every item of `input` up to and including EOF or the first error item.
// `break_ok`/`continue_ok`: the keywords are not shadowed by functions.
std::vector<Item> Lex(std::string_view input, bool break_ok, bool continue_ok);

}  // namespace tq::tmpl::parse
