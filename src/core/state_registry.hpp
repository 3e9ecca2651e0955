#pragma once
// The shell's shared state: records registered once and looked up by type by
// commands and handlers (the only way shared state is reached).
#include <memory>
#include <string>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "core/error.hpp"

namespace glimmora {

class StateRegistry {
 public:
  // Registers a record; returns false (and drops `value`) when one of this
  // type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = records_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>());
    if (!inserted) return false;
    it->second = std::move(value);
    return true;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    if (it == records_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The record of type T, or T::kNotRegisteredText as the error: commands
  // served before set-up registered their state get that text.
  template <class T>
  Result<std::shared_ptr<T>> require() const {
    if (auto record = get<T>()) return record;
    return fail(std::string(T::kNotRegisteredText));
  }

  // Drops every record (process end), so owners' destructors run in order.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(records_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace glimmora
