#pragma once
// The engines' concurrent memory index: a map split into shards, each behind
// its own mutex that is held only for one lookup or one insertion, never
// across a wait. Entries are added or replaced; only clear() removes them.
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace glimmora::media {

// Folds one more key field into a hash (boost's hash_combine).
template <class T>
void hash_mix(std::size_t& h, const T& v) {
  h ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
}

template <class Key, class Value, class Hash = std::hash<Key>>
class MemoryIndex {
 public:
  std::optional<Value> find(const Key& key) const {
    const Shard& s = shards_[shard_of(key)];
    std::lock_guard lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  void insert(Key key, Value value) {
    Shard& s = shards_[shard_of(key)];
    std::lock_guard lock(s.mutex);
    s.map.insert_or_assign(std::move(key), std::move(value));
  }

  void clear() {
    for (Shard& s : shards_) {
      std::unordered_map<Key, Value, Hash> old;
      {
        std::lock_guard lock(s.mutex);
        old.swap(s.map);
      }
    }  // old entries are freed outside the lock
  }

 private:
  static constexpr std::size_t kShards = 16;
  // Top bits of a multiplicative mix, so the shard choice does not correlate
  // with the bucket choice inside the shard's map.
  static std::size_t shard_of(const Key& key) {
    const auto h = static_cast<unsigned long long>(Hash{}(key));
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 60);
  }
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<Key, Value, Hash> map;
  };
  std::array<Shard, kShards> shards_;
};

}  // namespace glimmora::media
