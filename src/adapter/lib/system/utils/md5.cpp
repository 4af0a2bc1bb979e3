#include "adapter/lib/system/utils/md5.h"

#include <openssl/evp.h>

#include "adapter/lib/system/utils/hex.h"

namespace adapter::utils {
namespace {

// Fetched once: EVP_md5() makes OpenSSL look the algorithm up on every digest,
// which costs more than the digest of a short text.
const EVP_MD* md5Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

}  // namespace

std::string Md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (md5Algorithm() == nullptr ||
      EVP_Digest(text.data(), text.size(), digest, &length, md5Algorithm(), nullptr) != 1) {
    return {};
  }
  return HexEncode(std::basic_string_view<unsigned char>(digest, length));
}

bool Md5Works() { return Md5("abc") == "900150983cd24fb0d6963f7d28e17f72"; }

}  // namespace adapter::utils
