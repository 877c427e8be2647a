// A process-wide cache safe to use from several threads at once. Values are stored as
// shared_ptr<const V> and never changed after they are stored, so a reader keeps a consistent
// value even when another thread clears the cache meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace base {

template <class K, class V, class Compare = std::less<K>>
class GuardedCache {
public:
    using Ptr = std::shared_ptr<const V>;

    // `limit` 0 means unlimited; otherwise the whole cache is emptied before an insertion
    // that would make it hold more than `limit` entries (the clear-when-full rule).
    explicit GuardedCache(std::size_t limit = 0) : limit_(limit) {}

    Ptr get(const K& key) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }

    bool contains(const K& key) const {
        std::lock_guard lock(mutex_);
        return map_.count(key) != 0;
    }

    // Stores the value (replacing any old one) and returns the stored pointer.
    Ptr put(const K& key, V value) {
        return put_ptr(key, std::make_shared<const V>(std::move(value)));
    }

    Ptr put_ptr(const K& key, Ptr value) {
        std::lock_guard lock(mutex_);
        if (limit_ && map_.size() >= limit_ && map_.count(key) == 0) map_.clear();
        map_[key] = value;
        return value;
    }

    // Empties the cache, then stores one value: for caches that hold a single file at a time.
    Ptr replace_all(const K& key, V value) {
        auto p = std::make_shared<const V>(std::move(value));
        std::lock_guard lock(mutex_);
        map_.clear();
        map_[key] = p;
        return p;
    }

    // Returns the cached value, or computes it outside the lock and stores it. Two threads
    // asking for the same missing key may both compute it; the values are equal, and doing so
    // keeps slow work (decoding, detection) from serialising unrelated keys.
    template <class F>
    Ptr get_or_compute(const K& key, F&& compute) {
        if (auto hit = get(key)) return hit;
        return put(key, compute());
    }

    void clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;  // guards map_
    std::map<K, Ptr, Compare> map_;
    std::size_t limit_;
};

}  // namespace base
