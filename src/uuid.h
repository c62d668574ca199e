// Random version-4 UUIDs from the operating system's secure random source: the device id, a cart's
// client id and the idempotency key of a payment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sorvane {

// 36 lower-case characters, hyphenated 8-4-4-4-12, version 4, RFC 4122 variant.
std::string new_uuid_v4();

// Fills `out` from the OS source (getrandom on Linux, BCryptGenRandom on Windows). The till cannot
// go on without it (a guessable payment key could settle an order twice), so a source that fails
// ends the process rather than hand out weak bytes.
void secure_random_bytes(std::span<uint8_t> out);

}  // namespace sorvane
