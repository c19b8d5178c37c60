/*
 * Keeps a token bucket per key that refills lazily from elapsed time each time that key is used.
 * take spends one token or says how long until one is due. One mutex guards all buckets, and the
 * map is pruned only after it reaches kPruneThreshold keys.
 */
#include "rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace nudo::backend {
namespace {

// Past this many keys, buckets that have refilled completely are dropped: they hold no state.
constexpr size_t kPruneThreshold = 10'000;

}  // namespace

double RateLimiter::refilled(const Bucket& bucket, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
  // With a limit of 30, a bucket at 0.2 tokens holds 0.2 + 10 × 30 / 60 = 5.2 ten seconds later,
  // capped at 30.
  return std::min<double>(per_minute_, bucket.tokens + seconds * per_minute_ / 60.0);
}

void RateLimiter::forget_full_buckets(Clock::time_point now) {
  std::erase_if(buckets_,
                [&](const auto& entry) { return refilled(entry.second, now) >= per_minute_; });
}

RateLimiter::Decision RateLimiter::take(const std::string& key, Clock::time_point now) {
  if (per_minute_ == 0) return {};
  std::lock_guard lock(mutex_);
  // Pruning drops only buckets that would read as full anyway, so no decision changes; when none
  // are full, the map keeps growing.
  if (buckets_.size() >= kPruneThreshold) forget_full_buckets(now);
  // A new key starts with a full bucket, so its first burst of per_minute_ requests passes.
  auto [it, inserted] = buckets_.try_emplace(key, Bucket{static_cast<double>(per_minute_), now});
  Bucket& bucket = it->second;
  bucket.tokens = refilled(bucket, now);
  bucket.updated = now;
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return {};
  }
  // With a limit of 30 and 0.5 tokens left, the wait is 0.5 × 60 / 30 = 1 s; it is rounded up so a
  // client told to retry is never early.
  const double wait = (1.0 - bucket.tokens) * 60.0 / per_minute_;
  return {false, std::chrono::seconds(static_cast<long>(std::ceil(wait)))};
}

}  // namespace nudo::backend
