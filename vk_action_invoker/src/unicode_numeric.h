#pragma once

namespace vk {

// True for a code point that Unicode classes as a number (decimal digits, letter numbers
// such as Roman numerals, other numbers such as superscripts and fractions).
bool is_unicode_numeric(char32_t code);

}  // namespace vk
