#pragma once

#include <memory>

namespace flicklet {

class dealWithTheData;

// The process-wide objects of the program, made once at start-up in
// dependency order and handed what each needs. Destroyed in reverse order
// after the event loop returns.
class Composition final {
 public:
  Composition();
  ~Composition();
  Composition(const Composition&) = delete;
  Composition& operator=(const Composition&) = delete;

  dealWithTheData& controller();
  // Start-up after construction: listening, stored destinations.
  void start();
  // The work at quit, before the objects go.
  void terminate();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace flicklet
