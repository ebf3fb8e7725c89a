#pragma once
// The simulated device's side of digest authentication: the challenge it
// sends and the check of each answer, for real (the response recomputed
// from the user, the password, the nonce, the nonce count and the client
// nonce). A nonce serves kNonceUses answers, or until expire(); after that
// an answer with the right password gets a new nonce with stale=true.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "device_setup.hpp"
#include "responder.hpp"

namespace tamrix::devsim {

class DigestGate {
public:
    static constexpr int kNonceUses = 50;

    DigestGate(Protection protection, std::string realm, std::string password);

    // None: the request may go on; else the 401 to send.
    std::optional<Reply> check(std::string_view authorization);
    // The current nonce is used up: the next answer to it is stale.
    void expire();
    // Answers accepted and refused so far.
    int accepted() const noexcept { return accepted_; }
    int refused() const noexcept { return refused_; }

private:
    Reply challenge(bool stale) const;
    void renew();

    Protection protection_;
    std::string realm_;
    std::string password_;
    std::string nonce_;
    std::string oldNonce_;  // the nonce before the current one: answers to it are stale
    int uses_ = 0;
    std::set<std::string> seenCounts_;  // nonce counts used with the current nonce
    std::uint64_t serial_ = 0;
    int accepted_ = 0;
    int refused_ = 0;
};

}  // namespace tamrix::devsim
