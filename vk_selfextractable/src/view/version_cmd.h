// The version command and the release-notes pager.
#pragma once

#include <cstdint>
#include <string>

#include "view/cli.h"

namespace vk {

// The product's notice line that ends the version banner and begins the release notes.
inline constexpr char kProductNotice[] = "Copyright (C) 2026 Orvane, Inc. All rights reserved.";

// "Update Package 26.07.04 (BLD_52) \n<notice>\n".
std::string version_banner();

std::uint8_t handle_version_cmd(const CliOptions& options);

// Shows a text and a newline through "less", fed whole through a pipe; waits for the pager
// to end. Where the pager cannot be started (not installed, or it cannot run), the text is
// printed on the console instead, as "-v -q" prints it.
void show_release_notes(const std::string& text);

}  // namespace vk
