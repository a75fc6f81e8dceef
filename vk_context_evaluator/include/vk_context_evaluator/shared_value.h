// Copy-on-write holders for the large parts of the package description. A copy shares the
// held value instead of duplicating it, so a description of hundreds of thousands of devices
// can be handed to every step of a run without a second copy, and device parts that repeat
// from one device to the next are kept once. A holder is changed only through edit(), which
// first takes a copy of its own when the value is shared. Holders are not meant to be
// changed from one thread while another reads a copy.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "vk_context_evaluator/debug_format.h"

namespace vk {

// One value of type T; an empty holder reads as T{}.
template <typename T>
class Shared {
public:
    Shared() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a record's field takes its value directly.
    Shared(T value) : value_(std::make_shared<T>(std::move(value))) {}

    const T& get() const { return value_ ? *value_ : empty_value(); }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }

    // The value, made this holder's own first.
    T& edit() {
        if (!value_) {
            value_ = std::make_shared<T>();
        } else if (value_.use_count() > 1) {
            value_ = std::make_shared<T>(*value_);
        }
        return *value_;
    }

    // Holds the value of `other` from now on, without a copy.
    void share(const Shared& other) { value_ = other.value_; }
    bool shares_with(const Shared& other) const { return value_ == other.value_; }

    bool operator==(const Shared& other) const { return value_ == other.value_ || get() == other.get(); }
    bool operator==(const T& other) const { return get() == other; }

private:
    static const T& empty_value() {
        static const T value{};
        return value;
    }

    std::shared_ptr<T> value_;
};

// A list of T read as a const std::vector<T>.
template <typename T>
class SharedList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    SharedList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a record's list takes a vector directly.
    SharedList(std::vector<T> items) : items_(std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items) : items_(std::make_shared<std::vector<T>>(items)) {}

    const std::vector<T>& items() const { return items_ ? *items_ : empty_items(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T& operator[](std::size_t index) const { return items()[index]; }
    const T& at(std::size_t index) const { return items().at(index); }
    const T& front() const { return items().front(); }
    const T& back() const { return items().back(); }

    // The list, made this holder's own first.
    std::vector<T>& edit() {
        if (!items_) {
            items_ = std::make_shared<std::vector<T>>();
        } else if (items_.use_count() > 1) {
            items_ = std::make_shared<std::vector<T>>(*items_);
        }
        return *items_;
    }
    void push_back(T item) { edit().push_back(std::move(item)); }
    T& emplace_back() { return edit().emplace_back(); }

    bool shares_with(const SharedList& other) const { return items_ == other.items_; }

    bool operator==(const SharedList& other) const { return items_ == other.items_ || items() == other.items(); }

private:
    static const std::vector<T>& empty_items() {
        static const std::vector<T> items;
        return items;
    }

    std::shared_ptr<std::vector<T>> items_;
};

template <typename T>
void write_value(DebugWriter& writer, const Shared<T>& value) {
    write_value(writer, value.get());
}

template <typename T>
void write_value(DebugWriter& writer, const SharedList<T>& value) {
    write_value(writer, value.items());
}

}  // namespace vk
