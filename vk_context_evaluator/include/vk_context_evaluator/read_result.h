// The outcome of reading one document: the record, or why there is none.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vk {

enum class ReadErrorKind : std::uint8_t {
    Io,           // the file could not be opened or read; os_error holds errno
    Undecodable,  // the bytes are not text in the expected encoding
    Malformed,    // not well-formed XML, or the document ends early
};

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Io;
    int os_error = 0;
    std::string description;

    bool operator==(const ReadError&) const = default;
};

template <typename T>
class ReadResult {
public:
    ReadResult(T value) : state_(std::move(value)) {}          // NOLINT: implicit by design
    ReadResult(ReadError error) : state_(std::move(error)) {}  // NOLINT

    bool has_value() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return has_value(); }
    const T& value() const& { return std::get<T>(state_); }
    T& value() & { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const ReadError& error() const { return std::get<ReadError>(state_); }

private:
    std::variant<T, ReadError> state_;
};

}  // namespace vk
