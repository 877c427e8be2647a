// Process-wide caches safe to use from several threads at once. Values are stored as
// shared_ptr<const V> and never changed after they are stored, so a reader keeps a consistent
// value even when another thread clears the cache meanwhile. `FileCache` keys what was read from
// a file by the file's path and modification time, so a file changed on disk is read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "base/files.hpp"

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

    // Lets the cache hold at least `limit` entries from now on; never lowers the limit (and
    // an unlimited cache stays unlimited).
    void raise_limit(std::size_t limit) {
        std::lock_guard lock(mutex_);
        if (limit_ && limit > limit_) limit_ = limit;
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
    mutable std::mutex mutex_;  // guards map_ and limit_
    std::map<K, Ptr, Compare> map_;
    std::size_t limit_;
};

// What was read from files, by (path, modification time in ns, `Extra`): `Extra` tells readings
// of one file apart (a detection mode, say). A failure is remembered when the loader returns it
// as a value; a loader that throws stores nothing and its exception reaches the caller.
template <class V, class Extra = std::monostate>
class FileCache {
public:
    using Ptr = std::shared_ptr<const V>;

    // `limit` as GuardedCache's: 0 keeps every file, 1 only the file read last, and n empties
    // the cache before it would hold more than n entries.
    explicit FileCache(std::size_t limit = 0) : cache_(limit) {}

    // The value of the file as it is now: cached, or `load()` (computed outside the lock, like
    // GuardedCache::get_or_compute) stored. Null, with nothing loaded or stored, when the file's
    // modification time cannot be read (a missing file included): there is no version to key.
    template <class Load>
    Ptr get_or_load(const std::filesystem::path& path, Load&& load, const Extra& extra = {}) {
        const std::optional<Key> key = key_of(path, extra);
        if (!key) return nullptr;
        return cache_.get_or_compute(*key, std::forward<Load>(load));
    }

    // Whether the file as it is now is cached; nullopt when its modification time cannot be read.
    std::optional<bool> contains(const std::filesystem::path& path, const Extra& extra = {}) const {
        const std::optional<Key> key = key_of(path, extra);
        if (!key) return std::nullopt;
        return cache_.contains(*key);
    }

    void clear() { cache_.clear(); }

    void raise_limit(std::size_t limit) { cache_.raise_limit(limit); }

    std::size_t size() const { return cache_.size(); }

private:
    using Key = std::tuple<std::string, std::int64_t, Extra>;

    static std::optional<Key> key_of(const std::filesystem::path& path, const Extra& extra) {
        try {
            return Key{path.string(), mtime_ns(path), extra};
        } catch (const std::filesystem::filesystem_error&) {
            return std::nullopt;
        }
    }

    GuardedCache<Key, V> cache_;
};

}  // namespace base
