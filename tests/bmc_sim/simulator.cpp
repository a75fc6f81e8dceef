/*
 * Runs the simulated BMC as a single-threaded poll loop over the listening socket and one
 * seqpacket connection per client. Each client first sends "open" with an event descriptor
 * attached, then "send" packets. Every send gets an immediate "ok" or "fail" reply, and its answer
 * is queued in pending_, ordered by due time. deliver_due sends each answer once it is due and
 * then signals the client's event descriptor. poll_timeout_ms makes poll wake for the earliest due
 * answer. Opens, requests, closes and USB NIC model events are appended to the journal as lines.
 */
#include "simulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipmi_rig/wire.h"

namespace vk::bmc_sim {
namespace {

// A stale answer carries the request's message id plus this.
constexpr long kStaleIdOffset = 1000;
// Filler of an over-long answer's data.
constexpr std::uint8_t kFillerByte = 0x5A;

// Builds the answer packet from the message id and netfn/cmd as two-digit hex, followed directly
// by the hex text of the bytes. For example, id 7, netfn 07 and cmd 01 give "answer 7 07 01" plus
// the bytes. The 96-byte buffer holds the longest head a long value can produce.
std::string answer_packet(long msgid, std::uint8_t netfn, std::uint8_t cmd, const std::vector<std::uint8_t>& bytes) {
    char head[96];
    std::snprintf(head, sizeof head, "answer %ld %02x %02x", msgid, netfn, cmd);
    return head + ipmi_rig::hex_bytes(bytes.data(), bytes.size());
}

}  // namespace

Simulator::Simulator(Scenario scenario, double time_scale, UniqueFd journal)
    : scenario_(std::move(scenario)), time_scale_(time_scale), journal_(std::move(journal)) {
    // The model writes its journal lines through a callback that captures this. The model object
    // is owned by the simulator, so the callback never outlives it.
    if (scenario_.usbnic) {
        usbnic_ =
            std::make_unique<UsbnicModel>(*scenario_.usbnic, [this](const std::string& line) { this->journal(line); });
    }
}

void Simulator::journal(const std::string& line) {
    const std::string text = line + "\n";
    if (!write_all(journal_.get(), text))
        std::fprintf(stderr, "bmc_sim: cannot write the journal: %s\n", std::strerror(errno));
}

void Simulator::reply(const Client& client, const std::string& text) {
    // MSG_NOSIGNAL makes a vanished peer produce an error here rather than SIGPIPE. The failure is
    // only logged, and the connection is dropped once a later read fails.
    if (::send(client.link.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) {
        std::fprintf(stderr, "bmc_sim: cannot reply to device %d: %s\n", client.device, std::strerror(errno));
    }
}

Simulator::Client* Simulator::client_of(int link) {
    auto found = clients_.find(link);
    return found == clients_.end() ? nullptr : &found->second;
}

void Simulator::accept_client(int listener) {
    UniqueFd link(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!link.valid()) {
        std::fprintf(stderr, "bmc_sim: accept failed: %s\n", std::strerror(errno));
        return;
    }
    // The descriptor number is the map key and also the poll descriptor, so client_of can find a
    // client from pollfd.fd.
    const int key = link.get();
    clients_[key].link = std::move(link);
}

bool Simulator::handle_packet(Client& client) {
    char buffer[ipmi_rig::kMaxPacket];
    struct iovec vector {
        buffer, sizeof buffer
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // One recvmsg reads exactly one seqpacket message together with any descriptor passed
    // alongside it.
    const ssize_t got = ::recvmsg(client.link.get(), &message, MSG_CMSG_CLOEXEC);
    // An interrupted read keeps the connection. End of stream (0) and any other error return false
    // so serve removes the client.
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    UniqueFd passed;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            passed.reset(fd);
        }
    }
    const std::string packet(buffer, static_cast<std::size_t>(got));
    // "open" is honoured only before a device is opened, and "send" only after. Anything else is
    // logged and ignored without a reply.
    if (packet.rfind("open ", 0) == 0 && client.device == 0)
        handle_open(client, packet, std::move(passed));
    else if (packet.rfind("send ", 0) == 0 && client.device != 0)
        handle_send(client, packet);
    else
        std::fprintf(stderr, "bmc_sim: unexpected packet: %s\n", packet.c_str());
    return true;
}

void Simulator::handle_open(Client& client, const std::string& packet, UniqueFd event) {
    const auto words = ipmi_rig::split_words(packet);
    // The packet must have four words, "open", the path and two more words journaled as they are,
    // plus an attached event descriptor.
    if (words.size() != 4 || !event.valid()) {
        std::fprintf(stderr, "bmc_sim: malformed open: %s\n", packet.c_str());
        reply(client, "absent");
        return;
    }
    const std::string& path = words[1];
    bool present = false;
    for (const std::string& device : scenario_.devices) present = present || device == path;
    if (!present) {
        journal("absent " + path + " " + words[2] + " " + words[3]);
        reply(client, "absent");
        return;
    }
    // Device numbers start at 1 and count opens across all clients, so they are never reused
    // within one run.
    client.device = ++devices_opened_;
    client.event = std::move(event);
    journal("open " + std::to_string(client.device) + " " + path + " " + words[2] + " " + words[3]);
    reply(client, "ok " + std::to_string(client.device));
}

void Simulator::handle_send(Client& client, const std::string& packet) {
    const auto words = ipmi_rig::split_words(packet);
    std::vector<std::uint8_t> request;
    for (std::size_t i = 2; i < words.size(); ++i) {
        std::uint8_t byte = 0;
        if (!ipmi_rig::parse_hex_byte(words[i], byte)) break;
        request.push_back(byte);
    }
    // Requires "send", a message id and at least netfn and cmd. A non-hex word stops parsing
    // early, so the count check catches it and the sender gets EINVAL.
    if (words.size() < 4 || request.size() != words.size() - 2) {
        std::fprintf(stderr, "bmc_sim: malformed send: %s\n", packet.c_str());
        reply(client, "fail " + std::to_string(EINVAL));
        return;
    }
    const long msgid = std::strtol(words[1].c_str(), nullptr, 10);
    // The journal line is the packet after "send ", so it keeps the message id and the bytes as
    // sent.
    journal("request " + std::to_string(client.device) + " " + packet.substr(5));
    Answer answer = answer_request(scenario_, request);
    if (answer.kind == AnswerKind::Model) {
        const auto modelled = usbnic_ ? usbnic_->answer(request) : std::nullopt;
        answer.kind = AnswerKind::Bytes;
        // Model answers become plain bytes here. An unknown request, or a missing model, gets
        // 0xC1.
        answer.bytes = modelled.value_or(std::vector<std::uint8_t>{0xC1});
    }
    if (answer.kind == AnswerKind::SendFails) {
        // A failed send queues nothing, and this client's held late answers stay held until a send
        // succeeds.
        reply(client, "fail " + std::to_string(answer.error));
        return;
    }
    reply(client, "ok");
    // What an earlier request got late arrives now, ahead of this request's own answer.
    const Clock::time_point now = Clock::now();
    // Held answers are queued at now, and the new answer is due no earlier. A multimap keeps equal
    // keys in insertion order, so held answers still go first at zero delay.
    for (std::string& held : client.held) pending_.emplace(now, Pending{client.link.get(), std::move(held)});
    client.held.clear();
    if (answer.kind == AnswerKind::None) return;
    std::vector<std::uint8_t> bytes = answer.bytes;
    if (answer.kind == AnswerKind::OverLong) {
        // "long N" gives N bytes of filler with a success completion code. For example, "long 3"
        // yields 00 5A 5A.
        bytes.assign(answer.length, kFillerByte);
        bytes[0] = 0x00;
    }
    // The answer's netfn is the request's netfn with its low bit set, so 06 becomes 07.
    const std::uint8_t netfn = static_cast<std::uint8_t>(request[0] | 1);
    if (answer.late) {
        // A late answer ignores its delay. It is released by this client's next successful send.
        client.held.push_back(answer_packet(msgid, netfn, request[1], bytes));
        return;
    }
    // Milliseconds are scaled and converted to microseconds. "delay 250" at time scale 0.1 gives
    // 25000 µs, and scale 0 makes every answer immediate.
    const auto delay = std::chrono::microseconds(std::llround(answer.delay_ms * time_scale_ * 1000.0));
    const Clock::time_point due = now + delay;
    if (answer.stale_first) {
        // The stale copy shares the due time and is inserted first, so it arrives before the real
        // answer, with the id raised by 1000.
        pending_.emplace(due,
                         Pending{client.link.get(), answer_packet(msgid + kStaleIdOffset, netfn, request[1], bytes)});
    }
    pending_.emplace(due, Pending{client.link.get(), answer_packet(msgid, netfn, request[1], bytes)});
}

void Simulator::deliver_due() {
    const Clock::time_point now = Clock::now();
    while (!pending_.empty() && pending_.begin()->first <= now) {
        // The entry is copied before erase because erasing frees the stored packet.
        const Pending due = pending_.begin()->second;
        pending_.erase(pending_.begin());
        Client* client = client_of(due.link);
        if (client == nullptr) continue;
        reply(*client, due.packet);
        const std::uint64_t one = 1;
        // After each delivered packet, an 8-byte value of 1 is written to the descriptor that came
        // with "open".
        if (::write(client->event.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
            std::fprintf(stderr, "bmc_sim: cannot signal device %d: %s\n", client->device, std::strerror(errno));
        }
    }
}

int Simulator::poll_timeout_ms() const {
    if (pending_.empty()) return -1;
    const auto left = pending_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounds up so poll never wakes before the due time. For example, 1.2 ms left gives 2.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool Simulator::serve(int listener, const volatile bool& stop) {
    while (!stop) {
        // The descriptor list is rebuilt on every pass because clients come and go. Entry 0 is
        // always the listener.
        std::vector<struct pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& [link, client] : clients_) fds.push_back({link, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "bmc_sim: poll failed: %s\n", std::strerror(errno));
            return false;
        }
        // Runs after every wake, whether from a timeout, a signal or input, so due answers go out
        // even when poll returned no events.
        deliver_due();
        if (ready <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) accept_client(listener);
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Client* client = client_of(fds[i].fd);
            if (client == nullptr || handle_packet(*client)) continue;
            if (client->device != 0) journal("close " + std::to_string(client->device));
            // Pending answers for the departed link are dropped so a later client that reuses the
            // descriptor number does not receive them.
            std::erase_if(pending_, [&](const auto& entry) { return entry.second.link == fds[i].fd; });
            clients_.erase(fds[i].fd);
        }
    }
    return true;
}

}  // namespace vk::bmc_sim
