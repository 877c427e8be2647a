// An observable value: the window's controls hold their text or flag in one of these, widgets
// bound to it show it and write it back, and anyone may watch it for writes. Every write tells
// the watchers, even when the value is unchanged, so a widget that the code writes to redraws
// and the window's change watcher sees each edit.
//
// Window thread only: neither the value nor the watcher list is guarded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace page_flip_theme {

template <class T>
class Var {
public:
    using Watcher = std::function<void()>;

    explicit Var(T value = T{}) : value_(std::move(value)) {}
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const T& get() const { return value_; }

    // Stores the value, then calls every watcher in the order they were added. A watcher may
    // add or remove watchers, itself included; one removed during the call is not called.
    void set(T value) {
        value_ = std::move(value);
        const std::map<int, Watcher> snapshot = watchers_;
        for (const auto& [id, fn] : snapshot) {
            if (watchers_.count(id)) fn();
        }
    }

    // Returns an id for `unwatch`. A widget bound to the variable removes its watcher when it
    // is destroyed, so the variable may outlive it.
    int watch(Watcher fn) {
        watchers_.emplace(next_id_, std::move(fn));
        return next_id_++;
    }
    void unwatch(int id) { watchers_.erase(id); }

    // Expires when the variable is destroyed: a widget that may outlive its variable checks it
    // before unwatching.
    std::weak_ptr<const void> lifetime() const { return alive_; }

private:
    T value_;
    std::map<int, Watcher> watchers_;
    int next_id_ = 0;
    std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

using BoolVar = Var<bool>;
using RealVar = Var<double>;
using TextVar = Var<std::string>;

}  // namespace page_flip_theme
