/*
 * Turns calls on typed objects into REST requests: the resource comes from the type's APIPath, the
 * workspace from the key or options, and the answer is written into the object or list the caller
 * passed. The methods start from a new request of the shared client and keep nothing between
 * calls. Update goes further: after an object-modified conflict it reads the server copy, adopts
 * its resource version and sends the PUT again.
 */
#include "pkg/client/tqclient.h"

#include "pkg/client/errors.h"
#include "pkg/utils/retry/retry.h"

namespace tq::client {
namespace {

class TQClientImpl : public TQClient {
 public:
  explicit TQClientImpl(std::shared_ptr<Interface> client) : client_(std::move(client)) {}

  Result<void> Create(const Context& ctx, Object& object, const CreateOptions& opts) override {
    // The POST goes to the collection, so the name travels in the payload and not in the path.
    RestInterface r = ObjectRequest(ctx, object, false);
    if (opts.dry_run) r.Parameters({DryRunParameter()});
    return r.Payload(object).Result(&object).Create().Error();
  }

  Result<void> Delete(const Context& ctx, Object& object, const DeleteOptions& opts) override {
    RestInterface r = ObjectRequest(ctx, object, true);
    std::vector<ParameterFunc> params;
    if (opts.dry_run) params.push_back(DryRunParameter());
    if (opts.orphan) params.push_back(OrphanParameter());
    if (opts.cascade) params.push_back(CascadeParameter());
    if (opts.force) params.push_back(ForceParameter());
    return r.Parameters(params).Result(&object).Delete().Error();
  }

  RestInterface EndpointRequest(const Context& ctx, std::string endpoint) override {
    RestInterface r = client_->Request();
    r.Endpoint(std::move(endpoint)).Context(ctx);
    return r;
  }

  Result<void> Get(const Context& ctx, const ObjectKey& key, Object& object) override {
    RestInterface r = client_->Request();
    // An empty workspace leaves that part out of the path, which is how objects outside a
    // workspace are addressed.
    if (!key.workspace.empty()) r.Workspace(key.workspace);
    return r.Resource(std::string(object.APIPath()))
        .Name(key.name)
        .Context(ctx)
        .Result(&object)
        .Get()
        .Error();
  }

  Result<void> List(const Context& ctx, ObjectList& list, const ListOptions& opts) override {
    RestInterface r = client_->Request();
    if (!opts.in_workspace.empty()) r.Workspace(opts.in_workspace);
    std::string resource(list.ObjectType()->APIPath());
    return r.Resource(resource).Context(ctx).Result(&list).Get().Error();
  }

  // The request is returned unsent and without a workspace, even when the object has one; the
  // caller adds what it needs.
  RestInterface ResourceRequest(const Context& ctx, const Object& object) override {
    RestInterface r = client_->Request();
    r.Resource(std::string(object.APIPath())).Context(ctx);
    return r;
  }

  Result<void> Update(const Context& ctx, Object& object, const UpdateOptions& opts) override {
    // Kept outside the attempts so that the last conflict is still at hand when the retries end.
    std::optional<Error> conflict;
    // The result steers Retry: true ends it, false asks for another attempt, and an error stops it
    // at once.
    auto attempt = [&]() -> Result<bool> {
      RestInterface r = ObjectRequest(ctx, object, true);
      std::vector<ParameterFunc> params;
      if (opts.dry_run) params.push_back(DryRunParameter());
      if (opts.force) params.push_back(ForceParameter());
      if (opts.apply) params.push_back(ApplyParameter());
      auto sent = r.Parameters(params).Payload(object).Result(&object).Update().Error();
      if (sent) return true;
      // The whole text must equal kObjectModified; any other failure is returned without a retry.
      if (sent.error().Text() != kObjectModified || opts.no_retry_on_conflict) {
        return std::move(sent).error();
      }
      conflict = sent.error();
      // The server copy is read into a clone, since reading into the object would wipe out the
      // caller's changes.
      std::unique_ptr<Object> current = object.Clone();
      auto fetched = Get(ctx, ObjectKeyFromObject(object), *current);
      if (!fetched) {
        return fetched.error().Within(
            "failed to retrieve updated version of the object after an object modified conflict: " +
            fetched.error().Text());
      }
      // A changed generation means the caller worked from an older object, and resending would
      // overwrite the newer one. With 1 here and 2 on the server, the conflict is returned after
      // one PUT and one GET.
      if (current->GetGeneration() != object.GetGeneration()) return *conflict;
      // Nothing but the version is taken over. It stays in the caller's object even if later
      // attempts fail.
      object.SetResourceVersion(current->GetResourceVersion());
      return false;
    };
    auto r = utils::retry::Retry(ctx, {.attempts = 3}, attempt);
    // Running out of attempts, or being cancelled after a conflict, is reported as the conflict,
    // which tells the caller more. A cancellation before any conflict keeps its own error.
    if (!r && conflict &&
        (IsTop(r.error(), utils::retry::ErrReachedMaxAttempts) ||
         IsTop(r.error(), utils::retry::ErrCancelled))) {
      return *conflict;
    }
    return r;
  }

 private:
  // A request for the object's resource in its workspace, named when asked.
  RestInterface ObjectRequest(const Context& ctx, const Object& object, bool named) {
    RestInterface r = client_->Request();
    std::string ws = ObjectKeyFromObject(object).workspace;
    if (!ws.empty()) r.Workspace(ws);
    r.Resource(std::string(object.APIPath())).Context(ctx);
    if (named) r.Name(object.GetName());
    return r;
  }

  std::shared_ptr<Interface> client_;
};

}  // namespace

std::unique_ptr<TQClient> NewTQClient(std::shared_ptr<Interface> client) {
  return std::make_unique<TQClientImpl>(std::move(client));
}

}  // namespace tq::client
