// What self-update asks of the installer and update framework: an update manager with the
// installed version, an update already downloaded, a check of the feed, a download, and
// applying with a restart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::updater {

struct AvailableUpdate {
  std::string version;  // dotted decimal numbers
  std::string url;      // the installer
  std::string sha256;   // of the installer, hexadecimal in any letter case
  bool operator==(const AvailableUpdate&) const = default;
};

// One installed copy's handle on the framework. Calls block; one thread uses it at a time.
class UpdateManager {
 public:
  virtual ~UpdateManager() = default;

  // The running copy's version, such as 1.4.2.
  virtual std::string current_version() = 0;

  // The version of an update that was downloaded, verified and not yet applied, if any.
  virtual std::optional<std::string> update_pending_restart() = 0;

  // Asks the feed: nullopt when it offers nothing newer than the current version.
  virtual Result<std::optional<AvailableUpdate>> check_for_updates() = 0;

  // Fetches and verifies the update, which then is the pending one.
  virtual Result<void> download_update(const AvailableUpdate& update) = 0;

  // Starts replacing the program with the pending update `version`: the installer waits for
  // this process to end, then starts the new version in its place. The caller stops the agent
  // once this succeeds.
  virtual Result<void> apply_updates_and_restart(std::string_view version) = 0;
};

// Builds a manager for the update feed at the given address; fails for a copy that was not
// installed through the framework.
using UpdateManagerFactory =
    std::function<Result<std::unique_ptr<UpdateManager>>(const std::string& feed_url)>;

}  // namespace vantaglide::updater
