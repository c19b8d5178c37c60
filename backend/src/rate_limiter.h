#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nudo::backend {

// A token bucket per key: `per_minute` requests in a burst, refilled evenly over a minute.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Decision {
    bool allowed = true;
    std::chrono::seconds retry_after{0};
  };

  explicit RateLimiter(unsigned per_minute) : per_minute_(per_minute) {}

  // A limit of zero lets everything through.
  Decision take(const std::string& key, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };

  double refilled(const Bucket& bucket, Clock::time_point now) const;
  void forget_full_buckets(Clock::time_point now);

  unsigned per_minute_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace nudo::backend
