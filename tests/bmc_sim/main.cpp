// bmc_sim: the BMC behind the IPMI shim. Answers the shim's devices per a scenario file (see
// README.md) and journals every request.
//
// Usage: vk_bmc_sim --socket PATH --scenario FILE --journal FILE [--time-scale FACTOR]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "scenario.h"
#include "simulator.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kListenBacklog = 16;

volatile bool g_stop = false;
void request_stop(int) { g_stop = true; }

int usage(const char* why) {
    std::fprintf(stderr,
                 "bmc_sim: %s\nusage: vk_bmc_sim --socket PATH --scenario FILE --journal FILE [--time-scale F]\n", why);
    return kUsageError;
}

// Binds under a temporary name and renames once listening, so the socket path appears only
// when a connect can succeed.
vk::UniqueFd listen_on(const std::string& path) {
    const std::string staging = path + ".new";
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (staging.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "bmc_sim: socket path too long: %s\n", path.c_str());
        return vk::UniqueFd();
    }
    std::strcpy(address.sun_path, staging.c_str());
    vk::UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ::unlink(staging.c_str());
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(staging.c_str(), 0666) != 0 || ::listen(listener.get(), kListenBacklog) != 0 ||
        ::rename(staging.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "bmc_sim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return vk::UniqueFd();
    }
    return listener;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path, scenario_path, journal_path;
    double time_scale = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket")
            socket_path = argv[i + 1];
        else if (option == "--scenario")
            scenario_path = argv[i + 1];
        else if (option == "--journal")
            journal_path = argv[i + 1];
        else if (option == "--time-scale")
            time_scale = std::strtod(argv[i + 1], nullptr);
        else
            return usage(("unknown option " + option).c_str());
    }
    if (argc % 2 == 0) return usage("an option lacks its value");
    if (socket_path.empty() || scenario_path.empty() || journal_path.empty()) return usage("missing option");
    if (!(time_scale >= 0)) return usage("bad time scale");

    std::ifstream in(scenario_path, std::ios::binary);
    if (!in) return usage(("cannot read the scenario " + scenario_path).c_str());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto scenario = vk::bmc_sim::parse_scenario(text, error);
    if (!scenario) return usage(("scenario " + scenario_path + ", " + error).c_str());

    vk::UniqueFd journal(::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!journal.valid()) return usage(("cannot write the journal " + journal_path).c_str());

    struct sigaction action {};
    action.sa_handler = request_stop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    vk::UniqueFd listener = listen_on(socket_path);
    if (!listener.valid()) return 1;
    vk::bmc_sim::Simulator simulator(std::move(*scenario), time_scale, std::move(journal));
    const bool served = simulator.serve(listener.get(), g_stop);
    ::unlink(socket_path.c_str());
    return served ? 0 : 1;
}
