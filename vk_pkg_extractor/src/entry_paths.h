// Where each entry of the archive lands and what it is, as the central directory declares them:
// the path at which an entry is created, the path at which the front end uses it, and the rules
// that the entries as a whole keep before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "central_directory.h"

namespace vk::detail {

// Calls `visit` with each component of a "/"-separated path, skipping empty and "." ones.
template <typename Visit>
void for_each_component(std::string_view path, Visit visit) {
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!component.empty() && component != ".") visit(component);
    }
}

// The path below the extraction folder at which the entry `name` is created: its components
// without the empty and "." ones, which the writer drops, joined by "/" ("" for the extraction
// folder itself). ".." components stay: such a name is refused where it is written.
std::string created_path(std::string_view name);

// The path at which the front end finally uses what was created at `path`: after the
// extraction the content of "l64", of "payload" and of "updaterollback" is moved up into the
// extraction folder, one after the other, so a path below several of them is moved up once for
// each. `path` itself for anything else, and for those folders themselves.
std::string raised_path(std::string_view path);

// Whether the entry is a folder as the central directory declares it: by a trailing "/" of its
// recorded name, of `name` (the name the reader takes) or of the name in its Unicode Path field,
// or by its attributes as the system that wrote it means them.
bool declared_folder(const CentralEntry& record, std::string_view name);

// false with the reason when the entries break a rule that the directory alone decides: two
// entries created at one path (the extraction would keep the last, a reader of the archive find
// the first), a folder that declares content, an entry of no content whose CRC is not that of no
// content. `names` are the names the reader takes and `records` the directory's records of the
// same entries, in the same order.
bool entries_keep_their_declarations(const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                                     std::string& error);

}  // namespace vk::detail
