// The BMC simulator's server: accepts one connection per opened device from the IPMI shim,
// answers each send per the scenario, and journals every open, request and close.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"
#include "usbnic_model.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk::bmc_sim {

class Simulator {
public:
    Simulator(Scenario scenario, double time_scale, UniqueFd journal);
    // Serves on the listening socket until `stop` turns true; false on a fault of its own.
    bool serve(int listener, const volatile bool& stop);

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        UniqueFd link;
        UniqueFd event;
        int device = 0;  // 0 until the device was opened
        // Late answers to earlier requests, sent just before the answer to the next one.
        std::vector<std::string> held;
    };
    struct Pending {
        int link = -1;
        std::string packet;
    };

    void accept_client(int listener);
    // False when the client went away.
    bool handle_packet(Client& client);
    void handle_open(Client& client, const std::string& packet, UniqueFd event);
    void handle_send(Client& client, const std::string& packet);
    void deliver_due();
    int poll_timeout_ms() const;
    void journal(const std::string& line);
    void reply(const Client& client, const std::string& text);
    Client* client_of(int link);

    Scenario scenario_;
    double time_scale_;
    UniqueFd journal_;
    // After the journal: the model journals the removal of its link as it goes.
    std::unique_ptr<UsbnicModel> usbnic_;  // when the scenario has one
    std::map<int, Client> clients_;        // by link descriptor
    std::multimap<Clock::time_point, Pending> pending_;
    int devices_opened_ = 0;
};

}  // namespace vk::bmc_sim
