#pragma once
// What command bodies and handlers may reach: the state registry, the async
// runtime and the platform host (absent in tests that run without a window).
#include "core/state_registry.hpp"
#include "core/task_pool.hpp"

namespace glimmora::platform {
class Host;
}

namespace glimmora {

struct ShellContext {
  StateRegistry& state;
  TaskPool& pool;
  platform::Host* host = nullptr;
};

}  // namespace glimmora
