// The contract every hosting-panel adapter fulfils, and the record in which an
// adapter hands over the files of one cache entry.
//
// An adapter is built once (its constructor runs the panel's probe) and then
// holds no state that changes: every call reads the panel's files anew and
// returns values the caller owns. Adapters are called by one thread at a
// time (the main thread during start-up, then the update worker).
#ifndef WARDENHALL_PANEL_PANEL_H_
#define WARDENHALL_PANEL_PANEL_H_

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/wall_time.h"

namespace wh {

// The sources of one cache entry: the name it is cached under and the files
// whose contents, read in list order, make up its value. A path may be empty;
// the update cycle reports and skips it.
struct CertPath {
  std::string domain;
  std::vector<std::string> paths;

  bool operator==(const CertPath&) const = default;
};

class Panel {
 public:
  virtual ~Panel() = default;

  // The pause between two checks of the panel's sources; a constant.
  virtual std::chrono::nanoseconds GetInterval() const = 0;
  // The panel host's own certificate entry.
  virtual Result<CertPath> GetPanelCertPath() const = 0;
  // One entry per hosted domain that has TLS files; possibly empty.
  virtual Result<std::vector<CertPath>> GetUserCertsPath() const = 0;
  // Whether the probe run when the adapter was built found this panel.
  virtual bool IsInstalled() const = 0;
  // The newest modification time among the adapter's sources, or the zero
  // time when none of them can be examined.
  virtual Result<WallTime> LastModified() const = 0;
  // The label used in the log ("cPanel", "Plesk (nginx)", ...).
  virtual std::string Name() const = 0;
};

}  // namespace wh

#endif  // WARDENHALL_PANEL_PANEL_H_
