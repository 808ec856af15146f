#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace relay {

// A token bucket per browser address, drained only by misses (requests for
// an id nobody serves): guessing ids from one address is held to the refill
// rate while real downloads from it cost nothing.
class MissLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  MissLimiter(double burst, double perSecond) : m_burst(burst), m_rate(perSecond) {}

  bool allowed(const std::string& address, Clock::time_point now = Clock::now());
  void miss(const std::string& address, Clock::time_point now = Clock::now());
  // Forgets full buckets; keeps the table bounded.
  void sweep(Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double refill(Bucket& b, Clock::time_point now) const;

  static constexpr std::size_t kMaxAddresses = 200000;
  const double m_burst;
  const double m_rate;
  std::mutex m_mutex;
  std::unordered_map<std::string, Bucket> m_buckets;
};

}  // namespace relay
