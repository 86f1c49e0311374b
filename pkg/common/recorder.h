// Kubernetes events: the recorder interface, one that drops everything and
// an in-memory one for tests.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tq::common {

// The object an event is about.
struct EventObject {
  std::string api_version;
  std::string kind;
  std::string namespace_;
  std::string name;
};

// The two type strings Kubernetes itself uses for events.
inline constexpr std::string_view kEventTypeNormal = "Normal";
inline constexpr std::string_view kEventTypeWarning = "Warning";

class EventRecorder {
 public:
  // Virtual because recorders are held and destroyed through pointers to this base.
  virtual ~EventRecorder() = default;
  // The views need only live for the call, so an implementation that keeps the text must copy it,
  // as FakeRecorder does.
  virtual void Event(const EventObject& object, std::string_view type, std::string_view reason,
                     std::string_view message) = 0;
};

// Lets callers record without checking whether a recorder was registered.
class DiscardRecorder : public EventRecorder {
 public:
  void Event(const EventObject&, std::string_view, std::string_view, std::string_view) override {}
};

class FakeRecorder : public EventRecorder {
 public:
  struct Recorded {
    EventObject object;
    std::string type, reason, message;
  };
  void Event(const EventObject& object, std::string_view type, std::string_view reason,
             std::string_view message) override {
    std::lock_guard lock(mu_);
    events_.push_back({object, std::string(type), std::string(reason), std::string(message)});
  }
  // Returns a copy taken under the lock, so a test can walk it while other threads still record.
  std::vector<Recorded> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  // Mutable so that the const Events() can lock it.
  mutable std::mutex mu_;
  std::vector<Recorded> events_;
};

}  // namespace tq::common
