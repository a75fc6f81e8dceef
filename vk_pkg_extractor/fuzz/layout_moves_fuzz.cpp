// Input: entry names, one a line ("/" ends a folder's). Every set of entries that the extractor
// accepts is laid out in a fresh folder and moved as each kind of run moves it; after every move
// each file must stand exactly where the moves that ran so far take it (layout::place_after_move,
// a copy leaving the file where it was too), which is one of the places that the package layout
// promises (layout::places), and no move may fail. A file's content is its line number, so a
// file is known wherever it lands.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "entry_paths.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/package_layout.h"

namespace {

namespace fs = std::filesystem;
namespace layout = vk::layout;

constexpr std::size_t kMaxEntries = 24;
constexpr std::size_t kMaxComponents = 8;
constexpr std::size_t kMaxComponentBytes = 16;

// One move of a run: the folder whose content goes up, copied instead of moved for the payload
// on the newer servers.
struct Step {
    std::string_view folder;
    bool copy;
};

// The runs' orders: the update (whose first move is --extract's) and --urb, each with the payload
// moved and with it copied.
const std::vector<std::vector<Step>> kRuns = {
    {{layout::kPlatformFolder, false}, {layout::kPayloadFolder, false}, {layout::kRollbackFolder, false}},
    {{layout::kPlatformFolder, false}, {layout::kPayloadFolder, true}, {layout::kRollbackFolder, false}},
    {{layout::kPayloadFolder, false}, {layout::kPlatformFolder, false}, {layout::kRollbackFolder, false}},
    {{layout::kPayloadFolder, true}, {layout::kPlatformFolder, false}, {layout::kRollbackFolder, false}},
};

// A component as the input gives it, or "x" for one that is no plain name.
std::string plain(const std::string& component) {
    if (component.empty() || component.size() > kMaxComponentBytes) return "x";
    for (char c : component) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "x";
    }
    return component;
}

std::vector<std::string> entries_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    std::string line;
    auto finish = [&]() {
        if (line.empty() || names.size() == kMaxEntries) return;
        const bool folder = line.back() == '/';
        std::string name;
        std::size_t count = 0;
        layout::for_each_component(line, [&](std::string_view component) {
            if (count++ >= kMaxComponents) return;
            if (!name.empty()) name += '/';
            name += plain(std::string(component));
        });
        if (!name.empty()) names.push_back(folder ? name + "/" : name);
        line.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            finish();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    finish();
    return names;
}

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "layout_moves_fuzz: %s\n", what.c_str());
    std::abort();
}

// Where each file stands now: its line number to the paths below the top.
std::map<std::size_t, std::vector<std::string>> files_below(const fs::path& top) {
    std::map<std::size_t, std::vector<std::string>> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::ifstream in(entry.path());
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        found[std::stoul(content)].push_back(entry.path().lexically_relative(top).string());
    }
    return found;
}

void lay_out(const fs::path& top, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string created = layout::created_path(names[i]);
        if (names[i].back() == '/') {
            fs::create_directories(top / created);
            continue;
        }
        fs::create_directories((top / created).parent_path());
        std::ofstream(top / created) << i;
    }
}

void move(int top, const Step& step, const std::string& run) {
    if (step.copy) {
        const vk::UniqueFd payload = vk::open_folder_at(top, std::string(step.folder));
        if (!payload.valid()) return;
        std::string failed_at;
        int error = 0;
        if (!layout::copy_tree(payload.get(), top, failed_at, error)) violated(run + ": the copy failed at " + failed_at);
        return;
    }
    std::vector<layout::EntryMove> moves;
    if (layout::raise_folder(top, step.folder, moves) != 0) return;
    for (const layout::EntryMove& moved : moves) {
        if (moved.error != 0 || moved.kept || moved.type_unknown) {
            violated(run + ": the move of " + std::string(step.folder) + "/" + moved.name + " failed at " +
                     moved.failed_at);
        }
    }
    if (step.folder == layout::kPayloadFolder) (void)layout::remove_raised_folder(top, step.folder);
}

// Where a file that stood at `at` stands after `step`: moved up, or copied up beside itself.
std::vector<std::string> after_step(const std::vector<std::string>& at, const Step& step) {
    std::vector<std::string> now;
    for (const std::string& place : at) {
        const std::string moved(layout::place_after_move(step.folder, place));
        if (step.copy && moved != place) now.push_back(place);
        now.push_back(moved);
    }
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    return now;
}

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + path;
    return text.empty() ? "nowhere" : text;
}

// A file found that no entry made (its line number names no file entry).
std::string what_else(const std::map<std::size_t, std::vector<std::string>>& found,
                      const std::map<std::size_t, std::vector<std::string>>& expected, const std::string& run) {
    for (const auto& [line, paths] : found) {
        if (expected.count(line) == 0) return run + ": a file of line " + std::to_string(line) + " stands at " + joined(paths);
    }
    return run + ": the files found are not the ones laid out";
}

void check_run(const std::vector<std::string>& names, const std::vector<Step>& steps, std::size_t index) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/layout_moves_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    const fs::path top(pattern);
    lay_out(top, names);
    const vk::UniqueFd held(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string run = "run " + std::to_string(index);
    // Where each file stands by the moves that ran so far: its created path before the first.
    std::map<std::size_t, std::vector<std::string>> expected;
    for (std::size_t line = 0; line < names.size(); ++line) {
        if (names[line].back() != '/') expected[line] = {layout::created_path(names[line])};
    }
    for (const Step& step : steps) {
        move(held.get(), step, run);
        std::map<std::size_t, std::vector<std::string>> found = files_below(top);
        for (auto& [line, places] : expected) {
            places = after_step(places, step);
            std::vector<std::string>& stands = found[line];
            std::sort(stands.begin(), stands.end());
            const std::string what = run + ": " + names[line] + " after the move of " + std::string(step.folder);
            if (stands != places) violated(what + " stands at " + joined(stands) + ", not at " + joined(places));
            const std::vector<std::string> promised = layout::places(layout::created_path(names[line]));
            for (const std::string& place : places) {
                if (std::find(promised.begin(), promised.end(), place) == promised.end()) {
                    violated(what + " stands at " + place + ", which the layout does not promise");
                }
            }
        }
        if (found.size() != expected.size()) violated(what_else(found, expected, run));
    }
    std::error_code ignored;
    fs::remove_all(top, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> names = entries_of(data, size);
    if (names.empty()) return 0;
    std::vector<vk::detail::CentralEntry> records(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) records[i].name = names[i];
    std::string error;
    vk::layout::PlaceConflict conflict;
    if (!vk::detail::entries_keep_their_declarations(names, records, error, conflict)) return 0;
    for (std::size_t i = 0; i < kRuns.size(); ++i) check_run(names, kRuns[i], i);
    return 0;
}
