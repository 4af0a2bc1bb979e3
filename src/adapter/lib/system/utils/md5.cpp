#include "adapter/lib/system/utils/md5.h"

#include <openssl/evp.h>

#include "adapter/lib/system/utils/hex.h"

namespace adapter::utils {

std::string Md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return HexEncode(std::basic_string_view<unsigned char>(digest, length));
}

}  // namespace adapter::utils
