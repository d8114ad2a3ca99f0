/*
 * Makes the app token from 16 operating-system random bytes written as hex, and compares a
 * presented token with the expected one in time that does not depend on where they first differ.
 */
#include "studio/server/app_token.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace veltrano::studio {

namespace {

constexpr std::size_t kTokenBytes = 16;

void fillRandom(std::array<std::uint8_t, kTokenBytes>& bytes) {
#ifdef _WIN32
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("the system gives no random bytes for the app token");
#else
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Blocks only until the kernel's pool has been seeded once after boot.
    const ssize_t count = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    // An interrupted call is retried, a short read only advances done, and a zero count is taken
    // as failure, reported as EIO, so the loop cannot spin forever.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      throw std::runtime_error("the system gives no random bytes for the app token: " +
                               std::generic_category().message(count < 0 ? errno : EIO));
    }
    done += static_cast<std::size_t>(count);
  }
#endif
}

}  // namespace

std::string makeAppToken() {
  std::array<std::uint8_t, kTokenBytes> bytes{};
  fillRandom(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High nibble first: the byte 0x3f becomes "3f", so 16 bytes give 32 digits.
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  return token;
}

bool appTokenMatches(std::string_view given, std::string_view expected) {
  // An empty expected token never matches, not even an empty one given.
  if (expected.empty() || given.size() != expected.size()) return false;
  // Every byte is looked at, whatever differs first; the volatile keeps the compiler from
  // turning the loop into an early exit.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference = static_cast<unsigned char>(
        difference | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
  }
  // The OR of all byte XORs is zero only when every byte pair is equal.
  return difference == 0;
}

}  // namespace veltrano::studio
