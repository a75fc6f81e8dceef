// Builds the staging archive of an extraction folder, as the staging step does, for
// benchmarks/staging-bench. Usage: vk_staging_bench_driver FOLDER ARCHIVE
#include <cstdio>

#include "vk_redfish_update_orchestrator/staging_archive.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER ARCHIVE\n", argv[0]);
        return 2;
    }
    if (auto error = vk::build_staging_archive(argv[1], argv[2])) {
        std::fprintf(stderr, "staging archive failed: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
