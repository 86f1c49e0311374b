// Typed object requests: the caller passes an object and the client derives
// the REST path from its kind (resource) and namespace (workspace).
#pragma once

#include <memory>
#include <string>

#include "lib/base/context.h"
#include "pkg/client/client.h"

namespace tq::client {

struct CreateOptions {
  bool dry_run = false;
};
struct DeleteOptions {
  bool dry_run = false;
  bool orphan = false;
  bool cascade = false;
  bool force = false;
};
struct ListOptions {
  std::string in_workspace;
};
struct UpdateOptions {
  bool dry_run = false;
  bool no_retry_on_conflict = false;
  bool force = false;
  bool apply = false;
};

class TQClient {
 public:
  virtual ~TQClient() = default;
  // POST to the object's workspace and resource; the answer replaces it.
  virtual Result<void> Create(const Context& ctx, Object& object,
                              const CreateOptions& opts = {}) = 0;
  virtual Result<void> Delete(const Context& ctx, Object& object,
                              const DeleteOptions& opts = {}) = 0;
  virtual RestInterface EndpointRequest(const Context& ctx, std::string endpoint) = 0;
  virtual Result<void> Get(const Context& ctx, const ObjectKey& key, Object& object) = 0;
  virtual Result<void> List(const Context& ctx, ObjectList& list, const ListOptions& opts = {}) = 0;
  virtual RestInterface ResourceRequest(const Context& ctx, const Object& object) = 0;
  // PUT; an object-modified conflict is retried (three attempts) while the
  // server copy has the same generation, with its resource version.
  virtual Result<void> Update(const Context& ctx, Object& object,
                              const UpdateOptions& opts = {}) = 0;
};

std::unique_ptr<TQClient> NewTQClient(std::shared_ptr<Interface> client);

}  // namespace tq::client
