// Host-name checks of the installer: whether a name resolves to the
// addresses it should, the wait for it to do so, and the validator of
// domain names typed at a question. Lookups go through a Resolver so tests
// script the answers.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::utils::dns {

// The resolver's answer that the name does not exist (yet).
inline constexpr Sentinel ErrNotFound{"no such host"};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address of `host` as text; ErrNotFound when the name does not
  // exist, another error for any other failure. Ends with the context's
  // error when the context ends first.
  virtual Result<std::vector<std::string>> LookupHost(const Context& ctx,
                                                      const std::string& host) = 0;
};

// The system's resolver (getaddrinfo, run off the caller's thread so that
// the context can end the wait).
Resolver& SystemResolver();

// True when `host` has at least as many addresses as `expected` and each
// expected address is among them (order free, extras allowed). A name that
// does not exist is not resolved and no error; any other failure is.
Result<bool> ResolveDNS(const Context& ctx, Resolver& resolver, const std::string& host,
                        const std::vector<std::string>& expected);

// Prompt validator: a text of dot-separated labels (underscores allowed,
// at least one dot, a final dot allowed).
Result<void> ValidateDomainName(const std::any& value);

}  // namespace tq::utils::dns
