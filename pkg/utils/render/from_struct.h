// A value as the renderer's input: compact JSON, HTML characters escaped,
// a line end after it (as a stream encoder writes it).
#pragma once

#include <string>

#include "lib/json/record.h"
#include "pkg/utils/render/render.h"

namespace tq::utils::render {

template <class T>
ResourceInputFunc FromStruct(const T& value) {
  Result<std::string> text = [&]() -> Result<std::string> {
    if constexpr (requires { value.MarshalJSON(); }) {
      return value.MarshalJSON();
    } else {
      return json::Encode(value);
    }
  }();
  return [text = std::move(text)]() -> Result<std::string> {
    if (!text) return text.error();
    return *text + "\n";
  };
}

}  // namespace tq::utils::render
