/*
 * Builds the messages that put names and values in quotes, and recognises one cloud credentials
 * failure by its wording.
 */
#include "cli/pkg/cmd/errors/errors.h"

#include "lib/base/gofmt.h"

namespace tq::cmd::errors {

std::string ErrResourceNotFound::Text() const {
  return kind + ": " + Quote(resource) + " not found";
}

std::string ErrInvalidParameter::Text() const {
  if (!message.empty()) {
    return message + ", field: " + Quote(field) + ", value: " + Quote(value);
  }
  return "invalid parameter: " + Quote(field) + ", value: " + Quote(value);
}

std::string ErrProfileInvalid::Text() const { return Quote(profile) + " " + custom.message; }

// Searches the whole text, so the phrase is still found after Wrap has added context.
bool IsGCPApplicationDefaultCredentialsError(const Error& err) {
  return err.Text().find("google: could not find default credentials") != std::string::npos;
}

}  // namespace tq::cmd::errors
