/*
 * Turns a certificate into a non-empty name by letting a failed read fall through to the same
 * fallback as an empty common name.
 */
#include "panel/common_name.h"

#include "common/uuid.h"
#include "hostfacts/cert_name.h"
#include "logging/log.h"

namespace wh {

std::string PanelCommonName(FileSystem& fs, const std::string& cert_path,
                            std::string_view prefix) {
  std::string name;
  Result<std::string> common_name = GetCertCommonName(fs, cert_path);
  if (common_name) {
    name = std::move(*common_name);
  } else {
    log::Errorf("failed to get panel's certificate common name: {}",
                common_name.error());
  }
  // Tests the string, not the result, since a successful read can still give an empty name.
  if (name.empty()) {
    name = std::string(prefix) + NewUuidV4();
    log::Infof("using {} as panel's common name", name);
  }
  return name;
}

}  // namespace wh
