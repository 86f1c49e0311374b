// Completion of the generic verbs' positional arguments: the kind words
// first, then the names of the existing objects of that kind in the
// --workspace workspace, then nothing.
#pragma once

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/flag.h"

namespace tq::cmd::utils {

// The kind words are fetched once, now.
cli::CompletionFunc AutoCompleteKindThenName(Factory& f);

}  // namespace tq::cmd::utils
