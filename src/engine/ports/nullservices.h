#pragma once

#include <memory>

#include "engine/ports/controllerservices.h"

namespace flicklet {

// Do-nothing stand-ins for every service the controller uses, for the parts
// of the program not present in a given build or run (headless runs, tests
// that need only some services). The settings stand-in keeps its values in
// memory only. The parts of the interface not built yet get AbsentFeatures,
// which logs their first use, and the transfer status a model of its own.
class NullServices final {
 public:
  NullServices();
  ~NullServices();
  NullServices(const NullServices&) = delete;
  NullServices& operator=(const NullServices&) = delete;

  // Returns `given` with every null member pointing at a stand-in owned by
  // this object.
  ControllerServices complete(ControllerServices given) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace flicklet
