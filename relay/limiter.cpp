/*
 * Keeps the miss budgets: each call takes the lock, then refills a bucket from the time passed
 * since its last refill. An address with no bucket counts as one with a full bucket, so sweeping
 * full ones changes no answer.
 */
#include "limiter.h"

#include <algorithm>
#include <iterator>

namespace relay {

double MissLimiter::refill(Bucket& b, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - b.at).count();
  // Callers may read the clock before they get the lock, so now can lie before b.at; such a call
  // leaves the bucket alone.
  if (elapsed > 0) {
    b.tokens = std::min(m_burst, b.tokens + elapsed * m_rate);
    b.at = now;
  }
  return b.tokens;
}

bool MissLimiter::allowed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  auto it = m_buckets.find(address);
  return it == m_buckets.end() || refill(it->second, now) >= 1.0;
}

void MissLimiter::miss(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_buckets.size() >= kMaxAddresses && !m_buckets.contains(address)) {
    // A flood of addresses: start over rather than grow without bound.
    m_buckets.clear();
  }
  auto [it, fresh] = m_buckets.try_emplace(address, Bucket{m_burst, now});
  refill(it->second, now);
  // With a burst of 10 and a rate of 2, ten misses at once leave 0, and allowed() is true again
  // half a second later.
  it->second.tokens = std::max(0.0, it->second.tokens - 1.0);
}

void MissLimiter::sweep(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_buckets.begin(); it != m_buckets.end();) {
    it = refill(it->second, now) >= m_burst ? m_buckets.erase(it) : std::next(it);
  }
}

}  // namespace relay
