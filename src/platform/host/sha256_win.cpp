#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <limits>

#include "platform/host/sha256.h"

namespace varnix::platform {
namespace {

constexpr ULONG digest_bytes = 32;

bool ok(NTSTATUS status) { return status >= 0; }

// BCrypt takes at most 4 GiB - 1 a call.
bool hash_data(BCRYPT_HASH_HANDLE hash, const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t most = std::numeric_limits<ULONG>::max();
  do {
    const std::size_t part = count < most ? count : most;
    if (!ok(BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(part), 0)))
      return false;
    bytes += part;
    count -= part;
  } while (count > 0);
  return true;
}

}  // namespace

std::string sha256_hex(const std::uint8_t* bytes, std::size_t count) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR digest[digest_bytes];
  const bool done = ok(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                    hash_data(hash, bytes, count) &&
                    ok(BCryptFinishHash(hash, digest, digest_bytes, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (UCHAR byte : digest) {
    text += hex[byte >> 4];
    text += hex[byte & 0x0F];
  }
  return text;
}

}  // namespace varnix::platform
