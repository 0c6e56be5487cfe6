#include "check/command.h"

#include "cache_file/format.h"

namespace wh::check {

const options::Spec<CheckFlags>& CheckFlagsSpec() {
  static const options::Spec<CheckFlags> spec({
      options::Option("Cache", &CheckFlags::cache)
          .Default(cache_file::kSslCachePath)
          .Help("Path to the SSL cache to check"),
      options::Option("Warning", &CheckFlags::warning)
          .Default("20")
          .Help("Warn when a certificate has fewer days left"),
      options::Option("Critical", &CheckFlags::critical)
          .Default("7")
          .Help("Critical when a certificate has fewer days left"),
      options::Option("Ca-File", &CheckFlags::ca_file)
          .Help("Trust store file to use instead of the system's"),
      options::Option("Sources", &CheckFlags::sources)
          .Help("Compare the cache with the panel's current sources"),
      options::Option("Nagios", &CheckFlags::nagios)
          .Help("Output for a monitoring plugin host"),
      options::Option("JSON", &CheckFlags::json).Help("Output in JSON format"),
      options::Option("Prometheus", &CheckFlags::prometheus)
          .Help("Also write a Prometheus textfile to this path"),
      options::Option("Per-Domain", &CheckFlags::per_domain)
          .Help("Add per-domain series to the Prometheus textfile"),
  });
  return spec;
}

}  // namespace wh::check
