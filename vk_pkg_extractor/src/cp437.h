// Names in the ZIP format's default code page, CP437: what an archive means by a name that is
// neither flagged as UTF-8 nor valid UTF-8 (Windows' built-in zipper writes such names).
#pragma once

#include <string>
#include <string_view>

namespace vk::detail {

// `bytes` read as CP437 and written in UTF-8: every byte is one character, the bytes below 0x80
// are ASCII (the controls included), and no byte but "/" itself becomes "/".
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vk::detail
