// The console of a run (standard output). It takes only texts whose every byte the program
// wrote itself or escaped: a text read or built at run time from the package, a plug-in, a
// document, a file, the BMC or the command line reaches it only as PackageText (or
// PackageLines), so no such text can print a line of its own or drive the terminal. A plain
// std::string or a run-time std::string_view does not compile as a console text.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {

// A text written in the program: a string literal, or a constant character array, pointer or
// std::string_view. Its constructors run at compile time and read every byte, so a text that
// exists only at run time cannot become one.
class OwnText {
public:
    template <std::size_t N>
    consteval OwnText(const char (&text)[N]) : text_(text, constant_length(text, N)) {}
    consteval OwnText(std::string_view text) : text_(every_byte_read(text)) {}
    consteval OwnText(const char* text) : text_(text, constant_length(text, kUpToNul)) {}

    constexpr std::string_view view() const { return text_; }

private:
    static constexpr std::size_t kUpToNul = static_cast<std::size_t>(-1);

    // The bytes before the first NUL, each read here.
    static consteval std::size_t constant_length(const char* text, std::size_t size) {
        std::size_t length = 0;
        while (length + 1 < size && text[length] != '\0') ++length;
        return length;
    }
    static consteval std::string_view every_byte_read(std::string_view text) {
        for (const char byte : text) static_cast<void>(byte);
        return text;
    }

    std::string_view text_;
};

// A text of many lines from outside (a document such as the package's version notes): written
// with its line feeds and tabs, every other control byte and every byte that is not UTF-8
// escaped as PackageText escapes them.
class PackageLines {
public:
    explicit PackageLines(std::string_view text) : text_(text) {}

    std::string escaped() const { return escape_control_bytes_keeping_lines(text_); }

private:
    std::string text_;
};

// The system's text of an error number (strerror), as the console and the logs write it.
struct SystemError {
    int number = 0;
};

// The format of a console text: checked at compile time where {fmt} can (version 8 on, the
// development build); the release stub's older {fmt} takes it as it stands.
#if FMT_VERSION >= 80000
template <typename... Args>
using ConsoleFormat = fmt::format_string<const Args&...>;
#else
template <typename... Args>
using ConsoleFormat = fmt::string_view;
#endif

class ConsoleText;

// What console_format takes besides its format: numbers, own texts, console texts and escaped
// texts from outside. Characters are left out: a single byte read at run time is outside text.
// {fmt} writes signed and unsigned char (std::uint8_t) as numbers: they are taken.
template <typename T>
inline constexpr bool kIsConsoleArgument =
    (std::is_arithmetic_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
     !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>) ||
    std::is_same_v<T, OwnText> || std::is_same_v<T, ConsoleText> || std::is_same_v<T, PackageText> ||
    std::is_same_v<T, PackageLines> || std::is_same_v<T, SystemError>;

// Arguments that console_format takes: a plain std::string, a run-time character pointer or a
// character does not satisfy it (wrap a text from outside in PackageText).
template <typename... Args>
concept ConsoleArguments = (kIsConsoleArgument<Args> && ...);

// A text for the console: the program's own texts and escaped texts from outside, joined.
class ConsoleText {
public:
    ConsoleText() = default;
    ConsoleText(OwnText text) : text_(text.view()) {}
    ConsoleText(const PackageText& text) : text_(text.escaped()) {}
    ConsoleText(const PackageLines& text) : text_(text.escaped()) {}

    ConsoleText& operator+=(const ConsoleText& more) {
        text_ += more.text_;
        return *this;
    }
    ConsoleText& operator+=(OwnText more) {
        text_ += more.view();
        return *this;
    }

    bool empty() const { return text_.empty(); }
    void clear() { text_.clear(); }
    const std::string& text() const { return text_; }

private:
    template <typename... Args>
        requires ConsoleArguments<Args...>
    friend ConsoleText console_format(ConsoleFormat<Args...> format, const Args&... args);

    std::string text_;
};

inline ConsoleText operator+(ConsoleText first, const ConsoleText& second) { return first += second; }
inline ConsoleText operator+(ConsoleText first, OwnText second) { return first += second; }
inline ConsoleText operator+(OwnText first, const ConsoleText& second) { return ConsoleText(first) += second; }
inline bool operator==(const ConsoleText& first, const ConsoleText& second) { return first.text() == second.text(); }

// A console text from a format written in the program (checked at compile time) and console
// arguments. The logs take their lines as the same texts.
template <typename... Args>
    requires ConsoleArguments<Args...>
ConsoleText console_format(ConsoleFormat<Args...> format, const Args&... args) {
    ConsoleText text;
    text.text_ = fmt::format(format, args...);
    return text;
}

// Writes the text and a newline to standard output and flushes it.
void print_line(OwnText text);
void print_line(const ConsoleText& text);
// Writes the text unchanged and flushes it.
void print_text(OwnText text);
void print_text(const ConsoleText& text);

}  // namespace vk

template <>
struct fmt::formatter<vk::OwnText> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <typename FormatContext>
    auto format(const vk::OwnText& text, FormatContext& context) const {
        const std::string_view view = text.view();
        return std::copy(view.begin(), view.end(), context.out());
    }
};

template <>
struct fmt::formatter<vk::ConsoleText> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <typename FormatContext>
    auto format(const vk::ConsoleText& text, FormatContext& context) const {
        return std::copy(text.text().begin(), text.text().end(), context.out());
    }
};

template <>
struct fmt::formatter<vk::PackageLines> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <typename FormatContext>
    auto format(const vk::PackageLines& text, FormatContext& context) const {
        const std::string escaped = text.escaped();
        return std::copy(escaped.begin(), escaped.end(), context.out());
    }
};

template <>
struct fmt::formatter<vk::SystemError> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <typename FormatContext>
    auto format(const vk::SystemError& error, FormatContext& context) const {
        const std::string text = vk::errno_text(error.number);
        return std::copy(text.begin(), text.end(), context.out());
    }
};
