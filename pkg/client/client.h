// The platform REST client: a chainable request builder bound to the
// current profile, bearer tokens renewed before they are sent when expired,
// a retry on "too many requests", and failures as APIError values.
//
//   ClusterList list;
//   auto err = client->Request().Workspace("dev").Resource("clusters")
//                  .Result(&list).Get().Error();
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/json/json.h"
#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/client/config/config.h"
#include "pkg/client/errors.h"

namespace tq::http {
class BodyWatcher;
class Client;
}  // namespace tq::http
namespace tq::utils::openid {
class TokenRefresher;
}

namespace tq::client {

using apis::core::v1alpha1::Object;
using apis::core::v1alpha1::ObjectList;

// The path prefix of every platform request.
inline constexpr std::string_view kAPIPrefix = "api/v1alpha1";

// Called after every successful token refresh (the program saves the
// configuration file there).
using UpdateHandlerFunc = std::function<Result<void>()>;

struct Parameter {
  bool is_path = false;  // fills a path placeholder, else adds a query value
  std::string name;
  std::string value;
};
using ParameterFunc = std::function<Result<Parameter>()>;

ParameterFunc PathParameter(std::string name, std::string value);
ParameterFunc QueryParameter(std::string name, std::string value);
ParameterFunc ForceParameter();
ParameterFunc OwnerParameter(std::string owner);
ParameterFunc DryRunParameter();
ParameterFunc ApplyParameter();
ParameterFunc OrphanParameter();
ParameterFunc CascadeParameter();

// An object's workspace and name.
struct ObjectKey {
  std::string workspace;
  std::string name;
  std::string String() const { return workspace.empty() ? name : workspace + "/" + name; }
};
// The namespace without its "ws-" prefix, and the name.
ObjectKey ObjectKeyFromObject(const Object& object);

class Interface;

// One request in the making. Setters return the builder so calls chain; a
// verb method sends at once. The first failure is kept: later sends return
// it without sending until Error reads and clears it.
class RestInterface {
 public:
  RestInterface(std::shared_ptr<Interface> client, std::string profile);
  RestInterface(RestInterface&&) noexcept;
  RestInterface& operator=(RestInterface&&) noexcept;
  ~RestInterface();

  RestInterface& Authorization(std::string token);
  // The body of the last answer read (success or error).
  const std::string& Body() const { return body_; }
  // The same, moved out (for answers too large to copy); a watcher of the
  // body goes with it.
  std::string TakeBody() {
    watcher_ = nullptr;
    return std::move(body_);
  }
  RestInterface& Context(::tq::Context ctx);
  RestInterface& Create() { return Send("POST"); }
  RestInterface& Delete() { return Send("DELETE"); }
  // The kept failure, left in place.
  ::tq::Result<void> Do() const;
  // Same target, payload, result and query; a copy of the path parameters.
  RestInterface Duplicate() const;
  RestInterface& Endpoint(std::string path);
  // The kept failure, cleared.
  ::tq::Result<void> Error();
  // GET: true on success, false on a 404, else the failure.
  ::tq::Result<bool> Exists();
  RestInterface& Follow(bool follow);
  RestInterface& Get() { return Send("GET"); }
  // The request body as JSON text, when one is set.
  const std::optional<std::string>& GetPayload() const { return payload_; }
  std::optional<std::string> HasParameter(const std::string& name) const;
  RestInterface& Name(std::string name);
  RestInterface& Parameters(const std::vector<ParameterFunc>& params);
  // Encodes `value` as the JSON body (objects, lists, records, documents).
  template <class T>
  RestInterface& Payload(const T& value) {
    auto text = EncodeJson(value);
    if (!text) return Fail(std::move(text).error());
    payload_ = std::move(*text) + "\n";
    return *this;
  }
  // A body that already is JSON text.
  RestInterface& RawPayload(std::string json);
  RestInterface& Post() { return Send("POST"); }
  RestInterface& Resource(std::string name);
  // Where a successful answer's JSON is decoded (must outlive the send).
  template <class T>
  RestInterface& Result(T* target) {
    result_ = [target](std::string_view body) { return DecodeJson(body, *target); };
    return *this;
  }
  RestInterface& SubResource(std::string name);
  RestInterface& SubResourceName(std::string name);
  RestInterface& Unauthenticated();
  RestInterface& Update() { return Send("PUT"); }
  RestInterface& Workspace(std::string key);
  // Shown the answer's body as it arrives (see http::BodyWatcher) and reset
  // when the body it was shown goes (another send, this request's end);
  // not owned, and not carried over by Duplicate. Null lets go of it.
  RestInterface& WatchBody(http::BodyWatcher* watcher) {
    watcher_ = watcher;
    return *this;
  }

  const std::string& Profile() const { return profile_; }
  // The request's path and query after the server address.
  std::string RequestURI() const;

  template <class T>
  static ::tq::Result<std::string> EncodeJson(const T& v) {
    if constexpr (std::is_base_of_v<Object, T> || std::is_base_of_v<ObjectList, T>) {
      return v.MarshalJSON();
    } else if constexpr (std::is_same_v<T, json::Value>) {
      return json::Marshal(v);
    } else {
      return json::Encode(v);
    }
  }
  template <class T>
  static ::tq::Result<void> DecodeJson(std::string_view body, T& target) {
    if constexpr (std::is_base_of_v<Object, T> || std::is_base_of_v<ObjectList, T>) {
      return target.UnmarshalJSON(body);
    } else if constexpr (std::is_same_v<T, json::Value>) {
      TQ_ASSIGN_OR_RETURN(target, json::Parse(body));
      return Ok();
    } else {
      // The first JSON value of the body, as a stream decoder reads it.
      json::Reader reader(body);
      json::Decoder decoder(reader, {});
      return json::DecodeFrom(decoder, target);
    }
  }

 private:
  RestInterface& Send(std::string_view method);
  RestInterface& Fail(::tq::Error err);
  ::tq::Result<void> DoSend(std::string_view method);
  ::tq::Result<void> Authorize(std::map<std::string, std::string>& headers);
  ::tq::Result<void> HandleAnswer(std::string_view method, int status,
                                  const std::string& objectmodified_header);

  std::shared_ptr<Interface> client_;
  std::string profile_;
  std::optional<::tq::Context> ctx_;
  std::string authorization_;
  std::optional<::tq::Error> failure_;
  std::string endpoint_;
  std::shared_ptr<const http::Client> http_;
  std::map<std::string, std::string> path_params_;
  std::optional<std::string> payload_;
  std::function<::tq::Result<void>(std::string_view)> result_;
  std::map<std::string, std::vector<std::string>> query_;
  bool follow_ = false;
  bool unauthenticated_ = false;
  http::BodyWatcher* watcher_ = nullptr;
  std::string body_;
  std::string content_type_;  // of the last answer, for the trace
};

// The client over the shared configuration.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual config::Config& Config() = 0;
  // The override when set, else the configuration's current profile.
  virtual std::string CurrentProfile() const = 0;
  // Later builders use this profile.
  virtual Interface& OverrideProfile(std::string name) = 0;
  // Renews the current profile's token, then calls the refresh handler.
  virtual Result<void> RefreshIdentity() = 0;
  virtual RestInterface Request() = 0;
};

struct ClientOptions {
  UpdateHandlerFunc update_handler;
  // The identity-provider refresher (the package default when null).
  const utils::openid::TokenRefresher* token_refresher = nullptr;
};
using Option = std::function<void(ClientOptions&)>;
Option WithUpdateHandler(UpdateHandlerFunc handler);
Option WithTokenRefresher(const utils::openid::TokenRefresher* refresher);

// "no client configuration" without a configuration.
Result<std::shared_ptr<Interface>> New(std::shared_ptr<config::Config> config,
                                       std::vector<Option> options = {});

// POST "/login/token" with the refresh token; the new API token.
Result<std::string> RefreshTessaryIdentityToken(Interface& client,
                                                const std::string& refresh_token);
// POST "/exchange?ttl=..." with the access token; the new API token.
Result<std::string> ExchangeAccessToken(Interface& client, const std::string& access_token,
                                        std::chrono::nanoseconds lifetime);

}  // namespace tq::client
