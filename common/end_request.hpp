// A request to end the program, made below the runtime: a fatal engine
// message, an allocation of nothing, a key script that has run out, a
// termination signal. Code below the runtime never ends the program itself:
// it records the request here, fails its operation and returns; the runtime
// ends the program when it sees the request (after every database call and
// every key wait).
#pragma once

#include <optional>

namespace zolt::common {

// Exit status when a blocking key wait finds the key script exhausted.
inline constexpr int kStatusScriptExhausted = 66;

class EndRequest {
 public:
  // Asks for the end with `status`; the first request stands.
  void request(int status) {
    if (!status_) status_ = status;
  }
  // The status asked for; none while the program may go on.
  std::optional<int> status() const { return status_; }
  bool requested() const { return status_.has_value(); }

 private:
  std::optional<int> status_;
};

}  // namespace zolt::common
