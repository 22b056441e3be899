#include "activation_token.h"

#include <mutex>
#include <utility>

namespace {

std::mutex tokenLock;
std::string pendingToken;

} // namespace

void OfferActivationToken(std::string token) {
    const std::lock_guard<std::mutex> hold(tokenLock);
    // An older token is of no use once a newer request came.
    pendingToken = std::move(token);
}

std::string TakeActivationToken() {
    const std::lock_guard<std::mutex> hold(tokenLock);
    return std::exchange(pendingToken, std::string());
}
