#include "cli/pkg/cmd/utils/check_error.h"

#include <iostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "pkg/client/errors.h"
#include "veskel/veskel.h"

namespace tq::cmd::utils {

void Exit(int code) { throw ExitRequest{code}; }

Error RewriteError(const Error& err) {
  // Only the outermost error counts: a wrapped 401 keeps its full text.
  if (const auto* api = client::TopAPIError(err)) {
    switch (api->code) {
      case 401:
        return Error(errors::ErrAuthorizationRequired);
      case 405:
        return Error(errors::ErrOperationNotPermitted);
      case 501:
        return Error(errors::ErrOperationNotSupported);
      default:
        return err;
    }
  }
  if (err.Payload<errors::ErrProfileInvalid>() != nullptr) {
    return Error("invalid: " + err.Text());
  }
  return err;
}

void CheckError(const std::optional<Error>& err) {
  if (!err) return;
  Error shown = RewriteError(*err);
  // A question the user abandoned ends quietly; only the very values count,
  // so a wrapped one, or the question library's "interrupt", still prints.
  if (IsTop(shown, veskel::ErrAbort) || IsTop(shown, veskel::ErrInterrupt) ||
      IsTop(shown, veskel::ErrEOF)) {
    Exit(0);
  }
  if (Factory* f = DefaultFactory()) {
    std::ostream& out = f->Stderr();
    out << "Error: " << shown.Text() << "\n";
    out.flush();
  }
  Exit(1);
}

void CheckError(const Error& err) {
  CheckError(std::optional<Error>(err));
  Exit(1);  // not reached: a present error always ends the process
}

void CheckError(const Result<void>& result) {
  if (result) return;
  CheckError(std::optional<Error>(result.error()));
}

}  // namespace tq::cmd::utils
